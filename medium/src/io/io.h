// The few ways the builder reads and writes files, shared by every step.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace medium {

// "WHAT: the system's reason" for the last failed call.
inline std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of `data` by `write(bytes, count, done)`, a write(2) of the
// rest after the first `done` bytes; false with errno set when it cannot
// (EIO for a write that wrote nothing).
template <typename Write>
bool WriteEvery(const char* data, std::size_t size, Write write) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(data + done, size - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes all of `data` at the descriptor's position.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  return WriteEvery(data, size, [fd](const char* bytes, std::size_t count, std::size_t) {
    return ::write(fd, bytes, count);
  });
}

// The same at `offset`, the descriptor's own position left as it is.
inline bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  return WriteEvery(data, size, [fd, offset](const char* bytes, std::size_t count, std::size_t done) {
    return ::pwrite(fd, bytes, count, static_cast<off_t>(offset + done));
  });
}

// Whether anything is at `path`, a dangling link included.
inline bool Exists(const std::string& path) {
  struct stat s = {};
  return ::lstat(path.c_str(), &s) == 0;
}

// Whether `path` leads to a plain file this user can read.
inline bool IsReadableFile(const std::string& path) {
  struct stat s = {};
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Turns O_DIRECT on or off for `fd`; false where the file system refuses
// it (errno EINVAL) or the descriptor cannot take it.
inline bool SetDirect(int fd, bool direct) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// A descriptor closed with its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace medium
