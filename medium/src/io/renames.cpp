#include "medium/src/io/renames.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "medium/src/io/io.h"

namespace medium {

namespace {

// The file system does not take renameat2's flags (FUSE answers ENOSYS
// once, then EINVAL).
bool FlagRefused(int error) { return error == EINVAL || error == ENOSYS; }

// No hard links here: FAT's EPERM, a FUSE daemon's ENOSYS or EOPNOTSUPP.
bool LinksRefused(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// `to` taken by an empty placeholder of the kind of `from`, then replaced
// by it with a plain rename.
int ThroughPlaceholder(int from_dir, const char* from, int to_dir, const char* to, bool folder) {
  struct stat placed = {};
  if (folder) {
    if (::mkdirat(to_dir, to, 0700) != 0 || ::fstatat(to_dir, to, &placed, AT_SYMLINK_NOFOLLOW) != 0)
      return -1;
  } else {
    Fd made(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.fd < 0 || ::fstat(made.fd, &placed) != 0) return -1;
  }
  // A folder full of what was saved into it is never replaced by rename;
  // a file is, so its placeholder must still be the empty one made here.
  struct stat now = {};
  const bool ours =
      ::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(placed, now) && now.st_size == 0;
  if (!folder && !ours) {
    errno = EEXIST;
    return -1;
  }
  if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
  const int failed = errno == ENOTEMPTY ? EEXIST : errno;
  // Removed only while it is still the empty one made here.
  if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(placed, now)) {
    ::unlinkat(to_dir, to, folder ? AT_REMOVEDIR : 0);
  }
  errno = failed;
  return -1;
}

}  // namespace

int MoveNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!FlagRefused(errno)) return -1;
  struct stat s = {};
  if (::fstatat(from_dir, from.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const bool folder = S_ISDIR(s.st_mode);
  if (!folder) {
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
      ::unlinkat(from_dir, from.c_str(), 0);
      return 0;
    }
    if (!LinksRefused(errno)) return -1;
  }
  return ThroughPlaceholder(from_dir, from.c_str(), to_dir, to.c_str(), folder);
}

std::string Swap(int dir, const std::string& a, const std::string& b) {
  if (::renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0) return "";
  // An exchange never finds its target in the way: a FUSE daemon that
  // takes the flag and does a plain rename (exfat-fuse on libfuse 3) says
  // ENOTEMPTY or EEXIST, and has moved nothing.
  if (!FlagRefused(errno) && errno != ENOTEMPTY && errno != EEXIST)
    return Errno("cannot swap " + a + " and " + b);
  // Never a name of the temporaries' pattern: a later run would take it
  // for one left by a killed run and remove it.
  const std::string aside = b + ";swapped";
  if (MoveNoReplace(dir, b, dir, aside) != 0) return Errno("cannot move " + b + " aside to swap it");
  if (MoveNoReplace(dir, a, dir, b) != 0) {
    const std::string failed = Errno("cannot move " + a + " to " + b);
    if (MoveNoReplace(dir, aside, dir, b) != 0) return failed + "; " + b + " is now named " + aside;
    return failed;
  }
  if (MoveNoReplace(dir, aside, dir, a) != 0) {
    const std::string failed = Errno("cannot move " + aside + " to " + a);
    if (MoveNoReplace(dir, b, dir, a) != 0 || MoveNoReplace(dir, aside, dir, b) != 0)
      return failed + "; " + a + " is now named " + b + ", and " + b + " " + aside;
    return failed;
  }
  return "";
}

}  // namespace medium
