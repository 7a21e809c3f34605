#include "medium/src/io/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace medium {

namespace fs = std::filesystem;

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<fs::path> MountPoints() {
  std::vector<fs::path> points;
  for (const auto& mount : Mounts()) points.push_back(mount.point);
  return points;
}

// The kernel's own flag where it has one (5.8 and later): 1 or 0, -1 where
// it cannot tell.
int MountRootFlag(int dir, const char* name, int flags) {
  struct statx s = {};
  if (::statx(dir, name, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &s) != 0) return -1;
  if ((s.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return -1;
  return (s.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? 1 : 0;
}

}  // namespace

std::vector<Mount> Mounts() {
  std::vector<Mount> mounts;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    Mount mount;
    std::string parent, root, point;
    if (fields >> mount.id >> parent >> mount.device >> root >> point) {
      mount.root = Unescape(root);
      mount.point = Unescape(point);
      mounts.push_back(std::move(mount));
    }
  }
  return mounts;
}

bool IsMountRoot(int fd) {
  const int flag = MountRootFlag(fd, "", AT_EMPTY_PATH);
  if (flag >= 0) return flag == 1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::error_code error;
  const fs::path path = fs::read_symlink(self, error);
  return !error && IsMountPoint(path);
}

bool IsMountPoint(const fs::path& path) {
  const int flag = MountRootFlag(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
  if (flag >= 0) return flag == 1;
  for (const auto& point : MountPoints()) {
    if (point == path) return true;
  }
  return false;
}

std::vector<fs::path> MountsBelow(const fs::path& path) {
  std::vector<fs::path> below;
  for (const auto& point : MountPoints()) {
    // By their text alone: the kernel names each mount point by its
    // resolved path, and a stat of a hung mount would wait for it.
    const std::string prefix = path.string() == "/" ? "/" : path.string() + "/";
    if (point.string().size() > prefix.size() && point.string().starts_with(prefix)) below.push_back(point);
  }
  return below;
}

}  // namespace medium
