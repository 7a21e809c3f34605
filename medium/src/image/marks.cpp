#include "medium/src/image/marks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace medium {

namespace {

// ISO 9660: the volume descriptors from sector 16 on, 2048 bytes each; the
// primary one first, its application identifier at byte 574, 128 bytes
// padded with blanks.
constexpr off_t kDescriptorAt = 16 * 2048;
constexpr std::size_t kApplicationAt = 574, kApplicationSize = 128;

}  // namespace

ImageKind KindOfImage(int fd, std::string& error) {
  char descriptor[2048];
  std::size_t got = 0;
  while (got < sizeof descriptor) {
    const ssize_t n =
        ::pread(fd, descriptor + got, sizeof descriptor - got, kDescriptorAt + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      return ImageKind::kNone;
    }
    if (n == 0) return ImageKind::kNone;
    got += static_cast<std::size_t>(n);
  }
  if (std::string_view(descriptor, 6) != std::string_view("\1CD001", 6)) return ImageKind::kNone;
  std::string_view application(descriptor + kApplicationAt, kApplicationSize);
  while (!application.empty() && application.back() == ' ') application.remove_suffix(1);
  return application == kApplicationId ? ImageKind::kOurs : ImageKind::kOther;
}

std::function<bool(const std::string&)> NamesFile(const std::string& file) {
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  return [file, folder](const std::string& named) {
    const std::filesystem::path path = named;
    const std::filesystem::path at = path.is_absolute() || folder.empty() ? path : folder / path;
    struct stat a = {}, b = {};
    return ::stat(at.c_str(), &a) == 0 && ::stat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  };
}

}  // namespace medium
