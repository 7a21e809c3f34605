#include "medium/src/content/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "medium/src/io/io.h"

namespace medium {

void NoteSource(Item& item, const struct stat& s) {
  item.size = static_cast<std::uint64_t>(s.st_size);
  item.device = static_cast<std::uint64_t>(s.st_dev);
  item.inode = static_cast<std::uint64_t>(s.st_ino);
  item.mtime_ns = static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
}

std::string SourceChanged(int fd, const Item& item) {
  struct stat s = {};
  if (::fstat(fd, &s) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(s.st_mode)) return "is no longer a plain file";
  if (static_cast<std::uint64_t>(s.st_size) != item.size) {
    return "changed while the medium was made: it had " + std::to_string(item.size) + " bytes, now " +
           std::to_string(s.st_size);
  }
  if (static_cast<std::uint64_t>(s.st_dev) != item.device ||
      static_cast<std::uint64_t>(s.st_ino) != item.inode)
    return "changed while the medium was made: another file took its place";
  if (static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec != item.mtime_ns)
    return "changed while the medium was made: it was written to";
  return "";
}

int OpenSource(const Item& item, std::string& error) {
  const int fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Not the source's fault: this program, or the system, has too many
    // files open.
    error = errno == EMFILE || errno == ENFILE
                ? std::string("could not be opened: too many files are open (") + std::strerror(errno) +
                      "); raise the limit (ulimit -n) and run again"
                : std::string("cannot be read: ") + std::strerror(errno);
    return -1;
  }
  error = SourceChanged(fd, item);
  const int flags = ::fcntl(fd, F_GETFL);
  if (error.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
    error = std::string("cannot be read: ") + std::strerror(errno);
  if (!error.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

SourceFile::SourceFile(int fd, bool direct) : fd_(fd) {
  direct_ = direct && SetDirect(fd, true);
  if (!direct_) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

ssize_t SourceFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) {
  constexpr std::size_t kAlign = 4096;
  std::size_t asked = direct_ ? (length + kAlign - 1) / kAlign * kAlign : length;
  std::size_t got = 0;
  while (got < asked) {
    const std::size_t requested = asked - got;
    const ssize_t n = ::pread(fd_, buffer + got, requested, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && direct_) {
      // Some file systems refuse direct reads only when asked.
      SetDirect(fd_, false);
      direct_ = false;
      asked = length;
      continue;
    }
    if (n < 0) return -1;
    got += static_cast<std::size_t>(n);
    // A direct read comes back short only at the end of the file.
    if (n == 0 || (direct_ && static_cast<std::size_t>(n) < requested)) break;
  }
  return static_cast<ssize_t>(got);
}

}  // namespace medium
