#include "medium/src/folder/seen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "medium/src/content/checksum_list.h"
#include "medium/src/io/io.h"
#include "medium/src/io/mounts.h"
#include "medium/src/io/place.h"

namespace medium {

namespace {

std::string Below(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

bool Same(const Identity& a, const Identity& b) {
  if (a.device != b.device || a.inode != b.inode || a.type != b.type) return false;
  return a.type == S_IFDIR || (a.size == b.size && a.mtime_ns == b.mtime_ns);
}

// The folder `name` in `dir` opened, if it is one on the same mount.
int OpenInner(int dir, const std::string& name) {
  const int inner = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner >= 0 && IsMountRoot(inner)) {
    ::close(inner);
    return -1;
  }
  return inner;
}

void LookInto(int dir, const std::string& path, Seen& seen, bool (*skip_top)(const std::string&)) {
  for (const auto& name : ListFolder(dir)) {
    if (path.empty() && skip_top != nullptr && skip_top(name)) continue;
    struct stat s = {};
    if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string below = Below(path, name);
    seen[below] = IdentityOf(s);
    if (!S_ISDIR(s.st_mode)) continue;
    Fd inner(OpenInner(dir, name));
    if (inner.fd >= 0) LookInto(inner.fd, below, seen, skip_top);
  }
}

}  // namespace

Identity IdentityOf(const struct stat& s) {
  Identity identity;
  identity.device = static_cast<std::uint64_t>(s.st_dev);
  identity.inode = static_cast<std::uint64_t>(s.st_ino);
  identity.type = s.st_mode & S_IFMT;
  if (!S_ISDIR(s.st_mode)) {
    identity.size = static_cast<std::uint64_t>(s.st_size);
    identity.mtime_ns = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  }
  return identity;
}

Seen Look(int dir, bool (*skip_top)(const std::string&)) {
  Seen seen;
  struct stat s = {};
  if (::fstat(dir, &s) == 0) seen[""] = IdentityOf(s);
  LookInto(dir, "", seen, skip_top);
  return seen;
}

void Compare(int dir, const std::string& name, const std::string& path, const Seen& seen,
             std::vector<std::string>& appeared) {
  struct stat s = {};
  if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone: nothing to lose
  const auto found = seen.find(path);
  const std::string shown = S_ISDIR(s.st_mode) && !path.empty() ? path + "/" : path;
  if (found == seen.end() || !Same(found->second, IdentityOf(s))) {
    appeared.push_back(shown.empty() ? "." : shown);
    return;
  }
  if (!S_ISDIR(s.st_mode)) return;
  Fd inner(OpenInner(dir, name));
  if (inner.fd < 0) {
    appeared.push_back(shown);
    return;
  }
  for (const auto& entry : ListFolder(inner.fd)) Compare(inner.fd, entry, Below(path, entry), seen, appeared);
}

void RemoveSeen(int dir, const std::string& name, const std::string& path, const Seen& seen,
                std::vector<std::string>& kept) {
  struct stat s = {};
  if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return;
  const auto found = seen.find(path);
  const std::string shown = path.empty() ? "." : S_ISDIR(s.st_mode) ? path + "/" : path;
  if (found == seen.end() || !Same(found->second, IdentityOf(s))) {
    kept.push_back(shown);
    return;
  }
  if (!S_ISDIR(s.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) kept.push_back(shown);
    return;
  }
  Fd inner(OpenInner(dir, name));
  if (inner.fd < 0) {
    kept.push_back(shown);
    return;
  }
  // Made read-only on purpose; writable again to empty it.
  ::fchmod(inner.fd, (s.st_mode & 07777) | S_IRWXU);
  const std::size_t kept_before = kept.size();
  // At the top, the list that proves the rest of it ours goes last, and
  // stays with whatever is kept: a later run can tell what is left.
  bool list = false;
  for (const auto& entry : ListFolder(inner.fd)) {
    if (path.empty() && entry == kChecksumList) {
      list = true;
      continue;
    }
    RemoveSeen(inner.fd, entry, Below(path, entry), seen, kept);
  }
  if (list && kept.size() == kept_before) RemoveSeen(inner.fd, kChecksumList, kChecksumList, seen, kept);
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  // Not empty: what was saved into it since it was listed is named too,
  // beside what was kept in it.
  const std::size_t kept_here = kept.size();
  for (const auto& entry : ListFolder(inner.fd)) {
    const std::string below = Below(path, entry);
    bool named = path.empty() && entry == kChecksumList;
    for (std::size_t k = kept_before; k < kept_here && !named; ++k)
      named = kept[k] == below || kept[k].starts_with(below + "/");
    struct stat inside = {};
    const bool folder =
        ::fstatat(inner.fd, entry.c_str(), &inside, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(inside.st_mode);
    if (!named) kept.push_back(below + (folder ? "/" : ""));
  }
  if (kept.size() == kept_before) kept.push_back(shown);
}

}  // namespace medium
