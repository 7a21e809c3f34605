#include "medium/src/io/uncached.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace medium {

int OpenBeneath(int dir, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<decltype(how.flags)>(static_cast<unsigned int>(flags | O_NOFOLLOW));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // An older kernel: folder by folder, none of them a link.
  int at = dir;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string part = path.substr(start, slash - start);
    const int next =
        part == ".." ? -1 : ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = part == ".." ? EXDEV : errno;
    if (at != dir) ::close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
  }
  const int file = path.substr(start) == ".." ? -1 : ::openat(at, path.c_str() + start, flags | O_NOFOLLOW);
  const int error = errno;
  if (at != dir) ::close(at);
  errno = error;
  return file;
}

UncachedFile::~UncachedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UncachedFile::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_DIRECT);
  direct_ = fd_ >= 0;
  if (fd_ < 0 && errno == EINVAL) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return std::strerror(errno);
  return Opened();
}

int UncachedFile::OpenBeneath(int dir, const std::string& path) {
  fd_ = medium::OpenBeneath(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_DIRECT);
  direct_ = fd_ >= 0;
  if (fd_ < 0 && errno == EINVAL)
    fd_ = medium::OpenBeneath(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return -1;
  if (!Opened().empty()) return -1;
  return fd_;
}

// "" or the reason; errno set on failure.
std::string UncachedFile::Opened() {
  struct stat info = {};
  if (::fstat(fd_, &info) != 0) return std::strerror(errno);
  regular_ = S_ISREG(info.st_mode);
  if (regular_) {
    size_ = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISBLK(info.st_mode)) {
    device_ = true;
    if (::ioctl(fd_, BLKGETSIZE64, &size_) != 0) return std::strerror(errno);
  }
  // Opened without waiting; reads block again.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  if (!direct_) DropCache();
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return {};
}

ssize_t UncachedFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_, buffer + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && direct_) {
      // Some file systems refuse direct reads only when asked.
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_DIRECT);
      direct_ = false;
      DropCache();
      continue;
    }
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (!direct_)
    ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(got), POSIX_FADV_DONTNEED);
  return static_cast<ssize_t>(got);
}

void UncachedFile::DropCache() {
  // Dirty pages are not dropped: written back first, they are.
  ::fdatasync(fd_);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace medium
