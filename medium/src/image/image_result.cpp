#include "medium/src/image/image_result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "medium/src/cli/format.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/image/image.h"
#include "medium/src/io/io.h"
#include "medium/src/io/place.h"
#include "medium/src/io/progress.h"
#include "medium/src/io/signals.h"
#include "medium/src/plan/paths.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

class ImageResult : public Result {
 public:
  ImageResult(const Content& content, const fs::path& target, const std::string& shown, std::uint64_t bytes,
              std::string fits, const ImagePlan& earlier)
      : content_(content),
        folder_(target.parent_path()),
        name_(target.filename().string()),
        sidecar_name_(SidecarName(name_)),
        shown_(shown),
        bytes_(bytes),
        fits_(std::move(fits)),
        earlier_(earlier) {}

  std::vector<std::string> Write() override {
    dir_ = std::make_unique<Fd>(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_->fd < 0) return {"the folder " + ShownParent(shown_) + " for " + shown_ + " cannot be opened"};
    for (const std::string& target : {name_, sidecar_name_}) {
      for (const auto& stale : RemoveStaleTemporaries(dir_->fd, target)) {
        std::fflush(stdout);
        std::fprintf(stderr, "medium: removed %s, left by an interrupted run\n", (folder_ / stale).c_str());
      }
    }
    temporary_ = std::make_unique<Temporary>(dir_->fd, name_, Temporary::Kind::kFile);
    if (!temporary_->error().empty()) return {"cannot write " + shown_ + ": " + temporary_->error()};
    Progress writing("Writing the image", bytes_);
    const std::string error = WriteImage(
        content_, temporary_->fd(), [&](std::uint64_t done, std::uint64_t) { writing.Update(done); }, sums_);
    if (!error.empty()) return {"writing the image failed:", error};
    if (::fsync(temporary_->fd()) != 0) return {Errno("writing the image failed")};
    writing.Finish();
    struct stat s = {};
    if (::fstat(temporary_->fd(), &s) != 0) return {Errno("cannot write " + shown_)};
    written_ = static_cast<std::uint64_t>(s.st_size);
    if (written_ > bytes_) {
      return {"the image came out larger than foreseen (" + std::to_string(written_) + " bytes)"};
    }
    // Not checked: a file system without modes (FAT) may refuse it, and the
    // image's bytes are what count.
    ::fchmod(temporary_->fd(), 0644);
    return {};
  }

  std::vector<std::string> Check() override {
    Progress checking("Checking the image", written_);
    const CheckResult check = CheckImage((folder_ / temporary_->name()).string(), &content_, &sums_,
                                         [&](std::uint64_t done, std::uint64_t) { checking.Update(done); });
    if (!check.error.empty())
      return {"the image written for " + shown_ + " cannot be read back:", check.error};
    if (!check.damaged.empty()) {
      std::vector<std::string> lines = {"the image written for " + shown_ +
                                        " does not read back as its sources:"};
      for (const auto& damage : check.damaged)
        lines.push_back("  " + (damage.path.empty() ? "" : damage.path + ": ") + damage.reason);
      return lines;
    }
    checking.Finish();
    return {};
  }

  std::vector<std::string> Place() override {
    // Its checksum, once the image is whole: one temporary at a time.
    const int dir = dir_->fd;
    Temporary sidecar(dir, sidecar_name_, Temporary::Kind::kFile);
    if (!sidecar.error().empty()) return {"cannot write " + SidecarName(shown_) + ": " + sidecar.error()};
    ::fchmod(sidecar.fd(), 0644);
    const std::string line = FileLine(sums_.image, name_);
    if (!WriteAll(sidecar.fd(), line.data(), line.size()) || ::fsync(sidecar.fd()) != 0)
      return {Errno("cannot write " + SidecarName(shown_))};
    {
      // The image first: a checksum beside it always names the image there.
      // Each over the earlier one only if it is still the one proven ours;
      // that one is then at the temporary's name, and removed with it.
      SignalsHeld held;
      std::string error = ReplaceProven(dir, temporary_->name(), name_, earlier_.image, shown_);
      if (!error.empty()) return {"cannot put " + shown_ + " in place: " + error};
      Done(*temporary_, earlier_.image.has_value());
      error = ReplaceProven(dir, sidecar.name(), sidecar_name_, earlier_.sidecar, SidecarName(shown_));
      if (!error.empty()) return {"the image is in place as " + shown_ + ", but not its checksum: " + error};
      Done(sidecar, earlier_.sidecar.has_value());
    }
    if (::fsync(dir) != 0) {
      return {Errno("the image is in place as " + shown_ + ", but its folder could not be synced")};
    }
    return {};
  }

  // Put in place: what the temporary's name holds now, the earlier file,
  // removed.
  static void Done(Temporary& temporary, bool replaced) {
    if (replaced) {
      temporary.Remove();
    } else {
      temporary.Keep();
    }
  }

  std::vector<std::string> Summary() const override {
    return {"Image: " + shown_ + ", " + HumanSize(written_) + " (" + std::to_string(written_) +
                " bytes), volume label " + content_.label,
            "Checksum: " + SidecarName(shown_), fits_};
  }

  Facts Written() const override { return {"image", shown_, written_, sums_.image, sums_.list}; }

 private:
  const Content& content_;
  const fs::path folder_;
  const std::string name_, sidecar_name_, shown_;
  const std::uint64_t bytes_;
  const std::string fits_;
  const ImagePlan earlier_;
  std::unique_ptr<Fd> dir_;
  std::unique_ptr<Temporary> temporary_;
  ImageSums sums_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<Result> NewImageResult(const Content& content, const fs::path& target,
                                       const std::string& shown, std::uint64_t bytes, std::string fits,
                                       const ImagePlan& earlier) {
  return std::make_unique<ImageResult>(content, target, shown, bytes, std::move(fits), earlier);
}

}  // namespace medium
