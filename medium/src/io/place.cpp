#include "medium/src/io/place.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "medium/src/io/mounts.h"
#include "medium/src/io/renames.h"

namespace medium {
namespace {

// The temporaries alive, guarded: a signal's cleanup may run on another
// thread.
std::mutex live_mutex;
std::vector<Temporary*>& Live() {
  static std::vector<Temporary*> live;
  return live;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device device;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[device() % (sizeof kLetters - 1)];
  return suffix;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string TemporaryPrefix(const std::string& name) { return "." + name + ".instalar-tmp."; }

bool IsTemporaryName(const std::string& name, const std::string& entry) {
  const std::string prefix = TemporaryPrefix(name);
  if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

Temporary::Temporary(int dir, const std::string& target_name, Kind kind) : dir_(dir), kind_(kind) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = TemporaryPrefix(target_name) + RandomSuffix();
    if (kind_ == Kind::kFile) {
      fd_ = ::openat(dir_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } else if (::mkdirat(dir_, name_.c_str(), 0700) == 0) {
      fd_ = ::openat(dir_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0) {
        error_ = Errno("cannot open the temporary folder " + name_);
        ::unlinkat(dir_, name_.c_str(), AT_REMOVEDIR);
        return;
      }
    }
    if (fd_ >= 0) break;
    if (errno != EEXIST) {
      error_ = Errno("cannot make a temporary " + name_);
      return;
    }
  }
  if (fd_ < 0) {
    error_ = "cannot find a free temporary name beside " + target_name;
    return;
  }
  {
    std::lock_guard lock(live_mutex);
    live_ = true;
    Live().push_back(this);
  }
  // Held while this run lives; the lock goes with the process. Without it
  // another run would take it for one left by a killed run.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error_ = Errno("cannot lock the temporary " + name_);
    Remove();
  }
}

Temporary::~Temporary() {
  Remove();
  if (fd_ >= 0) ::close(fd_);
}

void Temporary::Keep() {
  std::lock_guard lock(live_mutex);
  live_ = false;
  std::erase(Live(), this);
}

std::string Temporary::Remove() {
  {
    std::lock_guard lock(live_mutex);
    if (!live_) return "";
  }
  const std::string error = RemoveTree(dir_, name_);
  Keep();
  return error;
}

void RemoveLiveTemporaries() {
  // By folder and name, not through the objects: the thread that owns them
  // may be ending their lives meanwhile.
  std::vector<std::pair<int, std::string>> live;
  {
    std::lock_guard lock(live_mutex);
    for (const Temporary* temporary : Live()) live.emplace_back(temporary->dir_, temporary->name_);
  }
  for (const auto& [dir, name] : live) {
    // That thread may still be adding to it: tried again.
    for (int attempt = 0; attempt < 3 && !RemoveTree(dir, name).empty(); ++attempt) {
    }
  }
}

void RemoveLiveTemporariesAtEnd() {
  std::vector<int> keep = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  std::vector<std::pair<int, std::string>> live;
  {
    std::lock_guard lock(live_mutex);
    for (const Temporary* temporary : Live()) {
      keep.push_back(temporary->dir_);
      live.emplace_back(temporary->dir_, temporary->name_);
    }
  }
  if (live.empty()) return;
  // An anonymous file: what a thread still at work does to the descriptor
  // it holds (a write, a new mode or date) touches nothing. Never
  // /dev/null, whose mode a root run would change for the whole machine.
  const int null = ::memfd_create("instalar-closed", MFD_CLOEXEC);
  keep.push_back(null);
  std::vector<int> held;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    keep.push_back(::dirfd(fds));
    while (const dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && std::find(keep.begin(), keep.end(), fd) == keep.end())
        held.push_back(fd);
    }
    ::closedir(fds);
  }
  // Replaced, not closed: a thread still at work never gets a number
  // reused meanwhile for another file or folder.
  for (const int fd : held) {
    if (null >= 0) ::dup3(null, fd, O_CLOEXEC);
  }
  // A file that a thread was still writing is closed as its call returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (const auto& [dir, name] : live) {
    while (!RemoveTree(dir, name).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

std::vector<std::string> ListFolder(int dir) {
  std::vector<std::string> names;
  const int fresh = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fresh < 0) return names;
  DIR* listing = ::fdopendir(fresh);
  if (listing == nullptr) {
    ::close(fresh);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

std::string RemoveTree(int dir, const std::string& name) {
  struct stat s = {};
  if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? "" : Errno("cannot look at " + name);
  }
  if (!S_ISDIR(s.st_mode)) {
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? "" : Errno("cannot remove " + name);
  }
  const int inner = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return Errno("cannot open " + name);
  // Another file system, or a bind mount of a folder elsewhere: what it
  // holds is not ours to remove.
  struct stat inside = {}, outside = {};
  if (::fstat(inner, &inside) != 0 || ::fstat(dir, &outside) != 0 || inside.st_dev != outside.st_dev ||
      IsMountRoot(inner)) {
    ::close(inner);
    return name + " is a mount point; left as it is";
  }
  // Made read-only on purpose; writable again to empty it.
  ::fchmod(inner, (s.st_mode & 07777) | S_IWUSR | S_IXUSR | S_IRUSR);
  const std::vector<std::string> names = ListFolder(inner);
  std::string error;
  for (const auto& entry_name : names) {
    const std::string failed = RemoveTree(inner, entry_name);
    if (error.empty()) error = failed;
  }
  ::close(inner);
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && error.empty()) {
    error = Errno("cannot remove " + name);
  }
  return error;
}

namespace {

// Whether the open folder `dir` holds a file anywhere below it, or anything
// but folders; a mount point counts as something.
bool HoldsAFile(int dir) {
  for (const auto& name : ListFolder(dir)) {
    struct stat s = {};
    if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(s.st_mode)) return true;
    const int inner = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool holds = inner < 0 || IsMountRoot(inner) || HoldsAFile(inner);
    if (inner >= 0) ::close(inner);
    if (holds) return true;
  }
  return false;
}

// What the stale temporary folder `dir` holds that is not its run's.
std::vector<std::string> ForeignIn(int dir, const ForeignFn& foreign) {
  struct stat s = {};
  if (::fstatat(dir, kWritingMark, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode)) return {};
  if (!HoldsAFile(dir)) return {};
  if (foreign) return foreign(dir);
  return {"what it holds cannot be told its run's"};
}

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(int dir, const std::string& target_name,
                                                const ForeignFn& foreign, std::vector<KeptTemporary>* kept) {
  std::vector<std::string> removed;
  for (const auto& name : ListFolder(dir)) {
    if (!IsTemporaryName(target_name, name)) continue;
    struct stat s = {};
    if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only what this user made, and only files and folders, never a link.
    if (s.st_uid != ::geteuid() || !(S_ISREG(s.st_mode) || S_ISDIR(s.st_mode))) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // Locked: a run that is still writing it. Held locked while it is
    // judged and removed, so that no other run takes it meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const auto others = S_ISDIR(s.st_mode) ? ForeignIn(fd, foreign) : std::vector<std::string>{};
      if (!others.empty()) {
        if (kept != nullptr) kept->push_back({name, others});
      } else if (RemoveTree(dir, name).empty()) {
        removed.push_back(name);
      }
    }
    ::close(fd);
  }
  return removed;
}

std::string PlaceFile(int dir, const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? ""
                                                               : Errno("cannot rename " + from + " to " + to);
  }
  if (MoveNoReplace(dir, from, dir, to) == 0) return "";
  if (errno == EEXIST) return to + " appeared meanwhile; use --force to replace it";
  return Errno("cannot rename " + from + " to " + to);
}

std::string Exchange(int dir, const std::string& a, const std::string& b) { return Swap(dir, a, b); }

}  // namespace medium
