#include "medium/src/folder/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>

#include "medium/src/check/folder_check.h"
#include "medium/src/cli/format.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/folder/copier.h"
#include "medium/src/folder/folder_place.h"
#include "medium/src/folder/hash_files.h"
#include "medium/src/io/io.h"
#include "medium/src/io/place.h"
#include "medium/src/io/progress.h"

namespace medium {

namespace fs = std::filesystem;

namespace {

std::string TopName(const std::string& path) { return path.substr(0, path.find('/')); }

}  // namespace

namespace {

class FolderResult : public Result {
 public:
  FolderResult(const Content& content, const fs::path& target, const std::string& shown,
               const FolderPlan& plan)
      : content_(content),
        target_(target),
        shown_(shown),
        plan_(plan),
        name_(target.filename().empty() ? "medium" : target.filename().string()) {}

  std::vector<std::string> Write() override {
    where_ = std::make_unique<Fd>(::open(plan_.writes_in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (where_->fd < 0) return {Errno("cannot open the folder " + plan_.writes_in.string())};
    // Beside the folder; inside a stick's root, a name like ours was judged
    // as the user's by the plan, and is left alone.
    if (plan_.mode != FolderMode::kInto) RemoveStale();
    temporary_ = std::make_unique<Temporary>(where_->fd, name_, Temporary::Kind::kFolder);
    if (!temporary_->error().empty()) return {"cannot write " + shown_ + ": " + temporary_->error()};
    // Until it is put in place, all it holds is this run's.
    Fd mark(
        ::openat(temporary_->fd(), kWritingMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (mark.fd < 0) return {Errno("cannot write " + shown_)};
    for (const auto& item : content_.items) total_ += item.size;
    Progress copying("Copying to the folder", total_);
    // Each file read back as soon as it is written, while the next are.
    // Compared by XXH3-128 with what was written; the list's SHA-256 taken
    // from what is read back.
    read_back_ = std::make_unique<ReadBack>(temporary_->fd(), content_.items.size(), Hash::kFast, true);
    const std::string failed = CopyInto(content_, temporary_->fd(), fast_, *read_back_,
                                        [&](std::uint64_t done, std::uint64_t) { copying.Update(done); });
    if (!failed.empty()) return {"copying to " + shown_ + " failed:", failed};
    read_back_->Finish();
    hexes_.assign(content_.items.size(), "");
    for (std::size_t i = 0; i < content_.items.size(); ++i) hexes_[i] = read_back_->files()[i].sha256;
    const std::string unwritten = WriteList();
    if (!unwritten.empty()) return {unwritten};
    if (::syncfs(temporary_->fd()) != 0) return {Errno("copying to " + shown_ + " failed: cannot sync")};
    copying.Finish();
    return {};
  }

  // Each file, read back past the page cache as it was written, by its hash
  // against the one taken as it was copied (the sources are not read
  // again); the list read back now; every folder there.
  std::vector<std::string> Check() override {
    Progress checking("Checking the folder", total_);
    const ProgressFn report = [&](std::uint64_t done, std::uint64_t) { checking.Update(done); };
    const std::string list_hex = HexOf(list_.contents, Hash::kFast);
    const auto damaged =
        VerifyFolder(content_, temporary_->fd(), report, "", &fast_, &list_, &list_hex, &read_back_->files());
    if (!damaged.empty()) {
      std::vector<std::string> lines = {
          "the folder written for " + shown_ +
          " does not read back as written (a damaged or fake-capacity device?):"};
      for (const auto& damage : damaged) lines.push_back("  " + damage.path + ": " + damage.reason);
      return lines;
    }
    checking.Finish();
    ::fchmod(temporary_->fd(), 0755);
    return {};
  }

  std::vector<std::string> Place() override {
    // From here on it may take in the earlier medium, and what is saved
    // into that.
    if (::unlinkat(temporary_->fd(), kWritingMark, 0) != 0) return {Errno("cannot write " + shown_)};
    const Placing placing{where_->fd, *temporary_, name_, shown_, plan_};
    std::vector<std::string> failed;
    if (plan_.mode == FolderMode::kNew) {
      failed = PlaceNew(placing);
    } else if (plan_.mode == FolderMode::kReplace) {
      failed = PlaceReplace(placing);
    } else {
      std::set<std::string> tops = {kChecksumList};
      for (const auto& item : content_.items) tops.insert(TopName(item.path));
      failed = PlaceInto(placing, tops);
    }
    if (!failed.empty()) return failed;
    if (::syncfs(where_->fd) != 0) return {Errno("cannot sync " + shown_)};
    return {};
  }

  std::vector<std::string> Summary() const override {
    return {"Folder: " + shown_ + ", " + HumanSize(total_) + " (" + std::to_string(total_) + " bytes)"};
  }

  Facts Written() const override { return {"folder", shown_, total_, "", list_.contents}; }

 private:
  // What earlier runs left beside the folder: removed when all it holds is
  // theirs (what they were writing, or an earlier medium as its list
  // says), else named on every run, never removed.
  void RemoveStale() {
    std::vector<KeptTemporary> kept;
    const auto foreign = [](int dir) { return NotOfAMedium(dir, false, false); };
    for (const auto& stale : RemoveStaleTemporaries(where_->fd, name_, foreign, &kept)) {
      std::fprintf(stderr, "medium: removed %s, left by an interrupted run\n",
                   (plan_.writes_in / stale).c_str());
    }
    for (const auto& [stale, others] : kept) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "medium: %s, left by an earlier run, is kept: it holds what this command did not write "
                   "there. Move what you want of it out, then remove it:\n",
                   Shown((plan_.writes_in / stale).string()).c_str());
      for (const auto& line : others) std::fprintf(stderr, "medium:   %s\n", Shown(line).c_str());
    }
  }

  // The list, from the hashes taken as the files were read back (a file
  // that did not read back as written fails the check), and the folder's
  // date. "" or what failed.
  std::string WriteList() {
    list_.path = kChecksumList;
    list_.contents = ListText(content_, hexes_);
    list_.size = list_.contents.size();
    Fd file(::openat(temporary_->fd(), kChecksumList, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0644));
    const timespec times[2] = {{content_.date, 0}, {content_.date, 0}};
    if (file.fd < 0 || !WriteAll(file.fd, list_.contents.data(), list_.contents.size()))
      return Errno(std::string("cannot write ") + kChecksumList + " on " + shown_);
    ::fchmod(file.fd, 0644);
    ::futimens(file.fd, times);
    ::futimens(temporary_->fd(), times);
    return "";
  }

  const Content& content_;
  const fs::path target_;
  const std::string shown_;
  const FolderPlan plan_;
  const std::string name_;
  std::unique_ptr<Fd> where_;
  std::unique_ptr<Temporary> temporary_;
  std::unique_ptr<ReadBack> read_back_;
  std::uint64_t total_ = 0;
  // Each file's SHA-256 for the list, and its XXH3-128 for the read-back.
  std::vector<std::string> hexes_, fast_;
  Item list_;
};

}  // namespace

std::unique_ptr<Result> NewFolderResult(const Content& content, const fs::path& target,
                                        const std::string& shown, const FolderPlan& plan) {
  return std::make_unique<FolderResult>(content, target, shown, plan);
}

std::vector<std::string> WriteFolder(const Content& content, const fs::path& target, const std::string& shown,
                                     const FolderPlan& plan) {
  return Make(*NewFolderResult(content, target, shown, plan));
}

}  // namespace medium
