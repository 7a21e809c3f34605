// Mount points as the kernel sees them, bind mounts on the same file system
// included: a result is never written over one, nor removed through one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace medium {

// One line of /proc/self/mountinfo.
struct Mount {
  int id = 0;
  // "major:minor" of the file system.
  std::string device;
  // The folder of that file system the mount shows (not "/" for a bind
  // mount of a folder), and where it shows it.
  std::filesystem::path root, point;
};

// The mounts of this process, in the kernel's order (a later one on the
// same point hides an earlier one).
std::vector<Mount> Mounts();

// Whether the open file or folder `fd` is the root of a mount.
bool IsMountRoot(int fd);

// Whether `path` (resolved; a last symbolic link is not followed) is a
// mount point.
bool IsMountPoint(const std::filesystem::path& path);

// The mount points strictly below the folder `path` (resolved), from
// /proc/self/mountinfo.
std::vector<std::filesystem::path> MountsBelow(const std::filesystem::path& path);

}  // namespace medium
