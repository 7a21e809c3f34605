// Reading and writing a folder medium's files: shared by writing a folder
// and by checking one.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

namespace medium::folder_io {

inline constexpr std::size_t kChunk = 8 << 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, AlignedFree>;
// kChunk bytes, aligned for O_DIRECT.
Buffer NewBuffer();

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t ReadFull(int fd, char* data, std::size_t size);

// Opens `path` below the open folder `dir` through folders only: no
// symbolic link, no "..", no other mount on the way. -1 and errno on
// failure.
int OpenBeneath(int dir, const std::string& path, int flags);

// A file of the medium opened to be read from the device, not the page
// cache: O_DIRECT where the file system has it, else its cached pages
// dropped first. -1 and errno on failure.
int OpenUncached(int dir, const std::string& path);

}  // namespace medium::folder_io
