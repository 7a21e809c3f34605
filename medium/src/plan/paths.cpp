#include "medium/src/plan/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "medium/src/io/mounts.h"

namespace medium {

namespace fs = std::filesystem;

namespace {

// "newdir/" names newdir: without the empty last part, it has a parent and
// a name like any other.
fs::path WithoutTrailingSlash(fs::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

// Whether `inner` is `outer` or below it, by their parts.
bool Below(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty() && std::next(out) == outer.end()) return true;
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

// A place as its file system knows it: which file system, and the path from
// that file system's own root. A bind mount shows a folder of a file system
// at another path; through either path, the place is the same.
struct Region {
  std::string device;
  fs::path inside;
};

// The mount `path` (resolved, existing) lies on: by the mount id the
// kernel gives (5.8 and later), else the last mount whose point begins it.
const Mount* MountOf(const fs::path& path, const std::vector<Mount>& mounts) {
  struct statx s = {};
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &s) == 0 &&
      (s.stx_mask & STATX_MNT_ID)) {
    for (const auto& mount : mounts) {
      if (static_cast<std::uint64_t>(mount.id) == s.stx_mnt_id) return &mount;
    }
  }
  const Mount* found = nullptr;
  for (const auto& mount : mounts) {
    if (Below(path, mount.point) &&
        (found == nullptr || mount.point.string().size() >= found->point.string().size()))
      found = &mount;
  }
  return found;
}

// Where `path` lies and, with `below`, the folders mounted below it, each
// by its file system: all that writing to or removing `path` could reach.
// A part that does not exist yet lies where its nearest existing folder
// does.
std::vector<Region> RegionsOf(const fs::path& path, const std::vector<Mount>& mounts, bool below) {
  std::vector<Region> regions;
  fs::path existing = path, rest;
  struct stat s = {};
  while (::stat(existing.c_str(), &s) != 0 && existing != existing.parent_path()) {
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
  if (const Mount* mount = MountOf(existing, mounts)) {
    fs::path relative = existing.lexically_relative(mount->point);
    if (relative == ".") relative.clear();
    regions.push_back({mount->device, (mount->root / relative / rest).lexically_normal()});
  }
  for (const auto& mount : mounts) {
    if (below && mount.point != path && Below(mount.point, path))
      regions.push_back({mount.device, mount.root});
  }
  return regions;
}

}  // namespace

fs::path Resolve(const std::string& given) {
  std::error_code error;
  fs::path absolute = fs::absolute(given, error);
  if (error) return WithoutTrailingSlash(fs::path(given).lexically_normal());
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) return WithoutTrailingSlash(absolute.lexically_normal());
  return WithoutTrailingSlash(resolved);
}

fs::path ResolveParent(const std::string& given) {
  std::error_code error;
  // Not normalized as text: "link/.." is where the link's target's parent is.
  const fs::path absolute = fs::absolute(given, error);
  if (error) return Resolve(given);
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return Resolve(given);
  return Resolve(absolute.parent_path().string()) / name;
}

bool Within(const fs::path& inner, const fs::path& outer) {
  // By their parts.
  auto in = inner.begin();
  auto out = outer.begin();
  for (; in != inner.end() && out != outer.end(); ++in, ++out) {
    if (*in != *out) break;
  }
  if (out == outer.end() || (std::next(out) == outer.end() && out->empty())) return true;
  // By device and inode: the same folder reached by another way.
  struct stat outer_stat = {};
  if (::stat(outer.c_str(), &outer_stat) != 0) return false;
  for (fs::path p = inner;; p = p.parent_path()) {
    struct stat s = {};
    if (::stat(p.c_str(), &s) == 0 && s.st_dev == outer_stat.st_dev && s.st_ino == outer_stat.st_ino)
      return true;
    if (p == p.parent_path()) break;
  }
  // By the file system's own paths: through a bind mount of `outer` or of
  // a folder in it, or into a folder mounted below `outer`.
  const std::vector<Mount> mounts = Mounts();
  const auto inner_regions = RegionsOf(inner, mounts, false);
  const auto outer_regions = RegionsOf(outer, mounts, true);
  for (const auto& in_region : inner_regions) {
    for (const auto& out_region : outer_regions) {
      if (in_region.device == out_region.device && Below(in_region.inside, out_region.inside)) return true;
    }
  }
  return false;
}

std::string ShownParent(const std::string& given) {
  std::string text = given;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return text.substr(0, slash);
}

}  // namespace medium
