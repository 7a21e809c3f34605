// What writing a folder would do, judged when the run is planned; and the
// room its files take.
#include "medium/src/folder/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "medium/src/check/folder_check.h"
#include "medium/src/cli/format.h"
#include "medium/src/content/names.h"
#include "medium/src/folder/seen.h"
#include "medium/src/io/io.h"
#include "medium/src/io/mounts.h"
#include "medium/src/io/place.h"

namespace medium {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFatLimit = 4ull << 30;
constexpr long kMsdosMagic = 0x4d44;

}  // namespace

bool IsFileSystemOwn(const std::string& name) {
  return std::find(std::begin(kFileSystemOwnNames), std::end(kFileSystemOwnNames), name) !=
         std::end(kFileSystemOwnNames);
}

namespace {

// Why the folder `dir` may not be replaced, or "": it must be empty, or
// with --force hold an earlier medium as it was written.
std::string Refusal(int dir, const std::string& shown, bool mount_point, bool force, bool discard_changes) {
  bool empty = true;
  for (const auto& entry : ListFolder(dir)) {
    // A name like one of our temporaries counts: those are never made
    // inside the folder they replace.
    if (!(mount_point && IsFileSystemOwn(entry))) empty = false;
  }
  if (empty) return "";
  if (!force) return shown + " already exists; use --force to replace it";
  const auto foreign = NotOfAMedium(dir, mount_point, discard_changes);
  if (foreign.empty()) return "";
  std::string error = shown +
                      " holds more than an earlier medium as it was written; --force replaces only a medium "
                      "made by this command, and these are not of it:";
  bool changed = false;
  for (const auto& line : foreign) {
    error += "\n  " + line;
    changed = changed || line.ends_with(kChangedSinceWritten);
  }
  error += "\nmove them away, or empty " + shown + " yourself if it is to be cleared";
  if (changed) error += "; to replace the changed files anyway, add --discard-changes";
  return error;
}

}  // namespace

FolderPlan PlanFolder(const fs::path& target, const std::string& shown, bool force, bool discard_changes) {
  FolderPlan plan;
  struct stat s = {};
  if (::lstat(target.c_str(), &s) != 0) {
    plan.mode = FolderMode::kNew;
    plan.writes_in = target.parent_path();
    return plan;
  }
  if (!S_ISDIR(s.st_mode)) {
    plan.error = shown + " is not a folder";
    return plan;
  }
  const bool mount_point = target == target.parent_path() || IsMountPoint(target);
  // Removing an earlier medium never reaches into another file system.
  const auto mounts = MountsBelow(target);
  if (!mounts.empty()) {
    plan.error = shown + " holds a mount point, which nothing here enters or removes; unmount it first, or " +
                 "choose another folder:";
    for (const auto& mount : mounts) plan.error += "\n  " + mount.string();
    return plan;
  }
  Fd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    plan.error = "the folder " + shown + " cannot be read: " + std::strerror(errno);
    return plan;
  }
  // Seen before it is judged: what changes after is found when acting.
  plan.seen = Look(dir.fd, mount_point ? IsFileSystemOwn : nullptr);
  plan.error = Refusal(dir.fd, shown, mount_point, force, discard_changes);
  if (!plan.error.empty()) return plan;
  plan.mode = mount_point ? FolderMode::kInto : FolderMode::kReplace;
  plan.writes_in = mount_point ? target : target.parent_path();
  return plan;
}

std::uint64_t FolderBytes(const Content& content, std::uint64_t block) {
  std::uint64_t bytes = 0;
  for (const auto& item : content.items) {
    const std::uint64_t size = item.directory ? block : item.size;
    bytes += (size + block - 1) / block * block;
  }
  return bytes;
}

bool OnFat(const fs::path& where) {
  struct statfs s = {};
  return ::statfs(where.c_str(), &s) == 0 && s.f_type == kMsdosMagic;
}

std::vector<std::string> TooBigForFat(const Content& content) {
  std::vector<std::string> big;
  for (const auto& item : content.items) {
    if (!item.directory && item.size >= kFatLimit)
      big.push_back(item.path + " (" + HumanSize(item.size) + ")");
  }
  return big;
}

}  // namespace medium
