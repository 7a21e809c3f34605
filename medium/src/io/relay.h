// Bytes handed from the thread that reads them to the threads that use them
// (hash, write, compare), in order, through a few aligned buffers. Reading,
// hashing and writing then overlap, each on a core of its own: a source or
// a medium is read once, at the disk's speed, while the last chunk is still
// being hashed and written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace medium {

// What is read or written at a time.
inline constexpr std::size_t kChunk = std::size_t{4} << 20;
// What O_DIRECT needs of a buffer's address, an offset and a length.
inline constexpr std::size_t kDirectAlign = 4096;

struct AlignedFree {
  // The bytes mapped for the buffer on its own; 0 when it came from the heap.
  std::size_t mapped = 0;
  void operator()(char* p) const;
};
using AlignedBuffer = std::unique_ptr<char[], AlignedFree>;
// `size` bytes (a multiple of kDirectAlign) aligned for O_DIRECT; nullptr
// when out of memory. A buffer of 2 MiB or more is mapped on its own, in
// huge pages where the system gives them. A direct read or write goes to
// the disk as pieces of memory, and a disk takes only so many in one
// request (a virtual disk here: 254): a chunk in 4 KiB pages is 1024 pieces
// and several requests, in 2 MiB pages two pieces and one. Measured here,
// a check of a 1 GiB image took 0.33 s in small pages, 0.20 s in huge ones
// (dd: 0.22 s); touching every small page first did not help.
AlignedBuffer NewAligned(std::size_t size);

// One piece of the bytes, as the reader fills it. Besides the bytes, the
// fields say whatever the reader and its users agree on.
struct Chunk {
  char* data = nullptr;      // kChunk bytes
  std::size_t size = 0;      // bytes filled (or, for a hole, zeros meant)
  std::uint64_t offset = 0;  // where they belong in their file
  std::size_t item = 0;      // which file
  int fd = -1;               // where they go, for a user that writes
  int error = 0;             // errno of a read that failed
  bool hole = false;         // `size` zeros, not in `data`
  bool last = false;         // the file's last chunk
};

// How many independent files are read and hashed at once, each in a lane
// of its own (a reading thread and a hashing one): one for each core this
// process may run on, two at least (the device is read at two places at
// once), eight at most.
int HashLanes();
// How many lanes read a medium back at once: enough that their hashes,
// each on a core of its own at about half the disk's speed, keep up with
// the disk; few enough that the disk serves each in long runs (eight
// places read at once read slower than one). HashLanes(), four at most.
int ReadLanes();
// The reads of several lanes, a few in flight at a time: the disk serves
// two large reads at once as fast as one stream, and four or eight,
// each at its own place, slower (three quarters of it at eight).
inline constexpr std::uint64_t kReadsInFlight = 2;
// Turns taken in the order asked for, so that every lane reads in turn.
class ReadGate {
 public:
  // Held for one read.
  class Turn {
   public:
    explicit Turn(ReadGate* gate) : gate_(gate) {
      if (gate_ != nullptr) gate_->Enter();
    }
    ~Turn() {
      if (gate_ != nullptr) gate_->Leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    ReadGate* gate_;
  };

 private:
  void Enter();
  void Leave();

  std::mutex mutex_;
  std::condition_variable changed_;
  // Turns asked for, and ended.
  std::uint64_t asked_ = 0, ended_ = 0;
};

// The chunks each of `lanes` lanes holds: together no more than four
// lanes of four, so that more lanes take no more memory, and fewer can
// read further ahead of their hashing.
constexpr std::size_t LaneSlots(int lanes) { return lanes <= 4 ? 4 : 2; }

class Relay {
 public:
  // `users` threads each see every chunk, in order.
  explicit Relay(int users, std::size_t slots = 4);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // False when the buffers could not be had.
  bool ok() const { return ok_; }

  // For the reader: the next chunk to fill, once every user is done with
  // it; its fields are reset but for `data`. nullptr once stopped.
  Chunk* Empty();
  // Hands the chunk from Empty() to every user.
  void Pass();
  // No more chunks: each user's Next returns nullptr after the last.
  void End();

  // For user `user` (0 to users - 1): the next chunk, the one before given
  // back. nullptr after the last, or once stopped.
  const Chunk* Next(int user);

  // Whoever fails stops the others: every call returns nullptr from now on.
  void Stop();
  bool stopped() const;

 private:
  struct Slot {
    AlignedBuffer buffer;
    Chunk chunk;
    int pending = 0;  // users yet to give it back
  };
  bool ok_ = true;
  const int users_;
  std::vector<Slot> slots_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;
  // Per user: chunks taken, and given back.
  std::vector<std::size_t> taken_, released_;
  bool ended_ = false, stopped_ = false;
};

}  // namespace medium
