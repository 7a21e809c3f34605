// Reading what was written back from the device, not from the page cache
// that still holds it: one way for an image, a disc and a folder's files.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace medium {

// Opens `path` below the open folder `dir` through folders only: no
// symbolic link, no "..", no other mount on the way. -1 and errno on
// failure.
int OpenBeneath(int dir, const std::string& path, int flags);

// A file or a block device read past the page cache: with O_DIRECT where
// the file system allows it, else with its cached pages dropped before and
// as it is read (which also writes back any still dirty).
class UncachedFile {
 public:
  UncachedFile() = default;
  ~UncachedFile();
  UncachedFile(const UncachedFile&) = delete;
  UncachedFile& operator=(const UncachedFile&) = delete;

  // An image file or a disc, by its path. "" or the system's reason.
  std::string Open(const std::string& path);
  // A file of a folder medium, below `dir` as OpenBeneath goes; never
  // waits on a FIFO put in its place. -1 and errno on failure, else its
  // descriptor.
  int OpenBeneath(int dir, const std::string& path);

  int fd() const { return fd_; }
  // A regular file's size, or a block device's.
  std::uint64_t size() const { return size_; }
  bool regular() const { return regular_; }
  bool device() const { return device_; }

  // Up to `length` bytes at `offset` (both multiples of 4096, `buffer`
  // aligned to it) into `buffer`; fewer only at the end. -1 and errno on
  // failure.
  ssize_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length);

 private:
  std::string Opened();
  void DropCache();

  int fd_ = -1;
  // Cleared, for good, by whichever thread first finds direct reads refused.
  std::atomic<bool> direct_{false};
  bool regular_ = false;
  bool device_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace medium
