#include "medium/src/content/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace medium
