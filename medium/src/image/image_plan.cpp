#include "medium/src/image/image_plan.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "medium/src/content/checksum_list.h"
#include "medium/src/image/marks.h"
#include "medium/src/io/io.h"
#include "medium/src/io/place.h"
#include "medium/src/io/progress.h"
#include "medium/src/io/relay.h"

namespace medium {

namespace fs = std::filesystem;

namespace {

constexpr char kOnlyOurs[] = "--force replaces only an image this command wrote, as it wrote it";

bool Same(const Identity& a, const Identity& b) {
  return a.device == b.device && a.inode == b.inode && a.type == b.type && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

// The whole of the open file `fd`, hashed, as long as it stays `seen`.
std::string HashWhole(int fd, const Identity& seen, const std::string& shown, std::string& error) {
  auto buffer = NewAligned(kChunk);
  FileSum sum;
  Progress progress("Checking the earlier image", seen.size);
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.get(), kChunk, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Errno(shown + " cannot be read");
      return "";
    }
    if (n == 0) break;
    sum.Add(buffer.get(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
    progress.Update(done);
  }
  struct stat s = {};
  if (::fstat(fd, &s) != 0 || !Same(IdentityOf(s), seen) || done != seen.size) {
    error = shown + " changed while it was read; run again once nothing writes to it";
    return "";
  }
  progress.Finish();
  return sum.Hex();
}

// Whether every line of `text` names the image, and one does.
bool OnlyNames(const std::string& text, const std::string& name,
               const std::function<bool(const std::string&)>& names_it) {
  bool any = false;
  for (const auto& line : ReadChecksumLines(text)) {
    if (line.kind != ChecksumLine::Kind::kFile) return false;
    std::string_view path = line.path;
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path != name && !(names_it && names_it(line.path))) return false;
    any = true;
  }
  return any;
}

}  // namespace

ImagePlan PlanImage(const fs::path& image, const std::string& shown) {
  ImagePlan plan;
  const std::string name = image.filename().string();
  const fs::path sidecar = image.parent_path() / SidecarName(name);
  const std::string sidecar_shown = SidecarName(shown);
  struct stat image_stat = {}, sidecar_stat = {};
  const bool has_image = ::lstat(image.c_str(), &image_stat) == 0;
  const bool has_sidecar = ::lstat(sidecar.c_str(), &sidecar_stat) == 0;
  // A folder or another kind of file is refused when the run is asked.
  if (has_image && S_ISLNK(image_stat.st_mode)) {
    plan.refusals.push_back(shown + " is a symbolic link; " + kOnlyOurs +
                            ", never a link nor what it leads to");
  }
  if (has_sidecar && S_ISLNK(sidecar_stat.st_mode)) {
    plan.refusals.push_back(sidecar_shown + " is a symbolic link; " + kOnlyOurs +
                            ", and its checksum, never a link nor what it leads to");
  }
  if (!plan.refusals.empty()) return plan;
  const bool image_file = has_image && S_ISREG(image_stat.st_mode);
  const bool sidecar_file = has_sidecar && S_ISREG(sidecar_stat.st_mode);
  if (!image_file && !sidecar_file) return plan;
  std::string text;
  if (sidecar_file) {
    const std::string why = ReadChecksumFile(AT_FDCWD, sidecar.string(), O_NOFOLLOW, text);
    if (!why.empty()) plan.refusals.push_back(sidecar_shown + " " + why);
  }
  const auto names_image = image_file ? NamesFile(image.string()) : nullptr;
  if (sidecar_file && plan.refusals.empty() && !OnlyNames(text, name, names_image)) {
    plan.refusals.push_back(sidecar_shown + " is not a checksum of " + shown +
                            " as this command writes it; " + kOnlyOurs +
                            ", and its checksum: move it away, or choose another name");
  }
  if (!image_file) {
    if (plan.refusals.empty()) plan.sidecar = IdentityOf(sidecar_stat);
    return plan;
  }
  Fd fd(::open(image.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat s = {};
  if (fd.fd < 0 || ::fstat(fd.fd, &s) != 0) {
    plan.refusals.push_back(Errno(shown + " cannot be read"));
    return plan;
  }
  std::string error;
  const ImageKind kind = KindOfImage(fd.fd, error);
  if (!error.empty()) {
    plan.refusals.push_back(shown + " " + error);
    return plan;
  }
  if (kind != ImageKind::kOurs) {
    plan.refusals.push_back(
        shown + " is not an image this command wrote (" +
        (kind == ImageKind::kNone ? "it is no ISO 9660 image" : "another program made it") + "); " +
        kOnlyOurs + ": move it away, or choose another name");
    return plan;
  }
  if (!plan.refusals.empty()) return plan;
  // Its marks alone, when its checksum is gone.
  if (!sidecar_file) {
    plan.image = IdentityOf(s);
    return plan;
  }
  std::string problem;
  const std::string hex = HexFor(text, name, problem, names_image);
  const Identity seen = IdentityOf(s);
  const std::string whole = HashWhole(fd.fd, seen, shown, error);
  if (!error.empty()) {
    plan.refusals.push_back(error);
  } else if (hex.empty() || whole != hex) {
    plan.refusals.push_back(shown + " changed since its checksum " + sidecar_shown + " was written; " +
                            kOnlyOurs + ": remove it yourself, or choose another name");
  } else {
    plan.image = seen;
    plan.sidecar = IdentityOf(sidecar_stat);
  }
  return plan;
}

std::string ReplaceProven(int dir, const std::string& from, const std::string& to,
                          const std::optional<Identity>& proven, const std::string& shown) {
  if (!proven) return PlaceFile(dir, from, to, false);
  const std::string changed =
      shown + " changed since it was checked; it is left as it is, and nothing was put in its place";
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE) == 0) {
    // The earlier file is at `from` now: the one proven, or swapped back.
    struct stat s = {};
    if (::fstatat(dir, from.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && Same(IdentityOf(s), *proven)) return "";
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE) != 0)
      return Errno("cannot swap " + shown + " back; the new one is in its place, what was there at " + from);
    return changed;
  }
  // Gone meanwhile: nothing to replace. Without RENAME_EXCHANGE: looked at
  // just before it is replaced.
  if (errno == ENOENT) return PlaceFile(dir, from, to, false);
  if (errno != EINVAL && errno != ENOSYS) return Errno("cannot put " + shown + " in place");
  struct stat s = {};
  if (::fstatat(dir, to.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return PlaceFile(dir, from, to, false);
  if (!Same(IdentityOf(s), *proven)) return changed;
  return PlaceFile(dir, from, to, true);
}

}  // namespace medium
