// Mount points as the kernel sees them, bind mounts on the same file system
// included: a result is never written over one, nor removed through one.
#pragma once

#include <filesystem>
#include <vector>

namespace medium {

// Whether the open file or folder `fd` is the root of a mount.
bool IsMountRoot(int fd);

// Whether `path` (resolved; a last symbolic link is not followed) is a
// mount point.
bool IsMountPoint(const std::filesystem::path& path);

// The mount points strictly below the folder `path` (resolved), from
// /proc/self/mountinfo.
std::vector<std::filesystem::path> MountsBelow(const std::filesystem::path& path);

}  // namespace medium
