#include "medium/src/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace medium {

std::string SourceChanged(int fd, std::uint64_t size) {
  struct stat s {};
  if (::fstat(fd, &s) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(s.st_mode)) return "is no longer a plain file";
  if (static_cast<std::uint64_t>(s.st_size) != size) {
    return "changed while the medium was made: it had " + std::to_string(size) + " bytes, now " +
           std::to_string(s.st_size);
  }
  return "";
}

int OpenSource(const std::filesystem::path& source, std::uint64_t size, std::string& error) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return -1;
  }
  error = SourceChanged(fd, size);
  const int flags = ::fcntl(fd, F_GETFL);
  if (error.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
    error = std::string("cannot be read: ") + std::strerror(errno);
  if (!error.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace medium
