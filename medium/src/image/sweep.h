// The image read front to back, past the page cache, on threads of its
// own while others hash: each file's extents by the file's hash, and the
// whole image by the checksum beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/image/iso_trees.h"
#include "medium/src/io/relay.h"
#include "medium/src/io/uncached.h"

namespace medium {

// One file whose data the sweep reads, checked against its hash.
struct FileCheck {
  std::string path;
  std::uint64_t size = 0;
  std::string hex;            // as it should be
  Hash hash = Hash::kSha256;  // what `hex` is
  std::string damage;
  std::unique_ptr<FileSum> sum;
  bool finished = false;  // its last extent hashed
};

class Sweep {
 public:
  explicit Sweep(std::vector<FileCheck>& files) : files_(files) {}

  void AddExtents(std::size_t index, const std::vector<IsoSection>& sections);
  // The whole image, up to `size` bytes, is hashed too with `hash` and
  // must give `hex`.
  void SetWhole(std::uint64_t size, const std::string& hex, const std::string& says,
                Hash hash = Hash::kSha256);

  // Reads the image front to back, on threads of their own, while others
  // hash. With the whole image to hash: one reading, one thread hashing the
  // files and one the whole. Without: ReadLanes() lanes, each reading only
  // the parts that hold its files and hashing them, so that the hashing
  // of files, one core each, keeps up with the disk.
  // Returns "" or one line for the image as a whole (damage of files goes
  // to the files).
  std::string Run(UncachedFile& reader, const ProgressFn& progress);

  // Whether a read failed (an I/O error), rather than what was read being
  // found damaged.
  bool read_failed() const {
    for (const auto& problem : read_problem_) {
      if (!problem.empty()) return true;
    }
    return false;
  }

 private:
  struct Extent {
    std::uint64_t start = 0, end = 0;  // bytes in the image
    std::size_t file = 0;
    bool last = false;  // the file's last extent
  };

  // Each file to a lane, the largest first to the lane with least to read
  // so far; small files that share a chunk to one lane.
  void ShareOut(int lanes);
  // The reading and hashing threads, started and waited for; the whole
  // image's hash, when it is asked for. `ok` false when out of memory.
  std::string ReadAndHash(UncachedFile& reader, int lanes, const ProgressFn& progress, bool& ok);
  // What the sweep found of the image as a whole.
  std::string Outcome(bool whole, const std::string& whole_found);
  // Whether [start, stop) holds data of a file of `lane`. Asked with
  // `start` going up: `first` skips the extents that end before it.
  bool Needed(int lane, std::uint64_t start, std::uint64_t stop, std::size_t& first) const;
  // Chunks taken in turn from each of a few relays, each filled by a
  // reading thread of its own: the device has more than one read to serve.
  struct Interleaved {
    std::vector<Relay*> relays;
    std::size_t taken = 0;
    const Chunk* Next(int user) { return relays[taken++ % relays.size()]->Next(user); }
  };
  // [0, end_) in chunks, all of it or, for a lane of files, the chunks
  // that hold its files; of those, every `stride`th from the `phase`th.
  // Stops at the first failed or short read.
  void Read(UncachedFile& reader, Relay& relay, int lane, bool all, int phase, int stride);
  // The extents of the files of `lane` in the chunks it is given.
  void HashExtents(Interleaved chunks, int lane, const ProgressFn& progress);
  std::string HashWhole(Interleaved chunks, int user);
  void Feed(std::size_t index, const char* data, std::uint64_t length);
  void Finish(std::size_t index);

  std::vector<FileCheck>& files_;
  std::vector<Extent> extents_;
  std::vector<int> owner_;  // by file: the lane that hashes it
  std::uint64_t end_ = 0;
  // The lanes' reads, a few at a time.
  ReadGate gate_;
  // Bytes hashed by all lanes, for the progress.
  std::atomic<std::uint64_t> hashed_{0};
  // Set by each reading thread: what failed, where the image ended.
  std::vector<std::string> read_problem_;
  std::vector<std::uint64_t> short_at_;
  std::uint64_t whole_size_ = 0;
  std::string whole_hex_, whole_says_;
  Hash whole_hash_ = Hash::kSha256;
};

}  // namespace medium
