#include "medium/src/image/assemble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "medium/src/cli/format.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/source.h"
#include "medium/src/io/io.h"
#include "medium/src/io/relay.h"

namespace medium {
namespace {

// The chunks each source lane holds: enough for its reading to run ahead
// of its hashing, little beside the image's own.
constexpr std::size_t kSourceSlots = 3;
// Lanes of sources at most: one file's SHA-256 runs at the whole image's
// pace; more lanes only start the next files sooner.
constexpr int kMaxSourceLanes = 4;
// The image's chunks in flight: a few for each writer and the hashes.
constexpr std::size_t kImageSlots = 6;

// One thread reads the lane's files, in the image's order, into `relay`;
// one hashes them with SHA-256 (its user 0); the assembler copies them into
// the image (user 1).
struct Lane {
  std::unique_ptr<Relay> relay;
  std::vector<std::size_t> items;
  std::thread reading, hashing;
};

class Assembler {
 public:
  Assembler(const Content& content, const Layout& layout, int fd, const ProgressFn& progress, ImageSums& sums)
      : content_(content), layout_(layout), fd_(fd), progress_(progress), sums_(sums) {}

  std::string Run();

 private:
  bool Start();
  void JoinLanes();
  void Fail(const std::string& line);
  bool failed() const;

  void ReadSources(Lane& lane);
  bool ReadSource(Lane& lane, std::size_t index, char* probe);
  void HashSources(Lane& lane);

  void Assemble();
  bool Fill(char* out, std::uint64_t at, std::size_t length, std::size_t& piece, std::uint64_t& piece_done);
  bool CopySource(const Placed& placed, std::uint64_t from, char* out, std::size_t length);
  bool CopyList(const Placed& placed, std::uint64_t from, char* out, std::size_t length);

  void OpenOut();
  void CloseOut();
  void WriteOut(int user, std::size_t first, std::size_t writers);
  bool WriteChunk(const Chunk& chunk);
  void HashImage(int user, Hash hash, std::string& hex);

  const Content& content_;
  const Layout& layout_;
  const int fd_;
  const ProgressFn& progress_;
  ImageSums& sums_;

  // Users: 0 hashes with SHA-256, 1 with XXH3-128, the others write.
  std::unique_ptr<Relay> image_;
  bool regular_ = false;
  std::atomic<bool> direct_{false};
  std::mutex progress_mutex_;
  std::uint64_t written_ = 0;
  std::vector<Lane> lanes_;
  std::vector<int> lane_of_;  // by item
  // The chunk of each lane being copied from, and how much of it is used.
  std::vector<const Chunk*> current_;
  std::vector<std::size_t> used_;
  // The XXH3-128 of the source being copied, for the read-back.
  std::unique_ptr<FileSum> fast_;
  std::uint64_t fast_bytes_ = 0;
  bool lanes_joined_ = false;
  std::string list_;

  mutable std::mutex mutex_;
  std::string failure_;
};

void Assembler::Fail(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) return;
    failure_ = line;
  }
  image_->Stop();
  for (Lane& lane : lanes_) {
    if (lane.relay) lane.relay->Stop();
  }
}

bool Assembler::failed() const {
  std::lock_guard lock(mutex_);
  return !failure_.empty();
}

std::string Assembler::Run() {
  // Two writes at a time keep a disk busy that answers each in turn; a
  // pipe takes them in order.
  OpenOut();
  const std::size_t writers = regular_ ? 2 : 1;
  image_ = std::make_unique<Relay>(2 + static_cast<int>(writers), kImageSlots);
  if (!image_->ok() || !Start()) {
    Fail("out of memory");
    JoinLanes();
    CloseOut();
    return "out of memory";
  }
  std::vector<std::thread> threads;
  threads.emplace_back([this] { HashImage(0, Hash::kSha256, sums_.image); });
  threads.emplace_back([this] { HashImage(1, Hash::kFast, sums_.image_fast); });
  for (std::size_t w = 0; w < writers; ++w)
    threads.emplace_back([this, w, writers] { WriteOut(2 + static_cast<int>(w), w, writers); });
  Assemble();
  image_->End();
  for (std::thread& thread : threads) thread.join();
  CloseOut();
  // A failure stopped the lanes too.
  JoinLanes();
  std::lock_guard lock(mutex_);
  return failure_;
}

// The sources shared among the lanes in turn, in the image's order, and
// their threads started. False when out of memory.
bool Assembler::Start() {
  std::vector<std::size_t> sources;
  for (const Placed& placed : layout_.data) {
    if (placed.item == kListItem || placed.from != 0) continue;
    if (!content_.items[placed.item].source.empty()) sources.push_back(placed.item);
  }
  const int count = std::min({HashLanes(), kMaxSourceLanes, static_cast<int>(sources.size())});
  lanes_.resize(static_cast<std::size_t>(count));
  lane_of_.assign(content_.items.size(), -1);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto lane = static_cast<int>(i % static_cast<std::size_t>(count));
    lane_of_[sources[i]] = lane;
    lanes_[static_cast<std::size_t>(lane)].items.push_back(sources[i]);
  }
  for (Lane& lane : lanes_) {
    lane.relay = std::make_unique<Relay>(2, kSourceSlots);
    if (!lane.relay->ok()) return false;
  }
  current_.assign(lanes_.size(), nullptr);
  used_.assign(lanes_.size(), 0);
  for (Lane& lane : lanes_) {
    lane.reading = std::thread([this, &lane] { ReadSources(lane); });
    lane.hashing = std::thread([this, &lane] { HashSources(lane); });
  }
  return true;
}

void Assembler::JoinLanes() {
  if (lanes_joined_) return;
  for (Lane& lane : lanes_) {
    if (lane.reading.joinable()) lane.reading.join();
    if (lane.hashing.joinable()) lane.hashing.join();
  }
  lanes_joined_ = true;
}

// --- The sources ----------------------------------------------------------------

void Assembler::ReadSources(Lane& lane) {
  // Where the end of each file is read once more, to see that it ends.
  const AlignedBuffer probe = NewAligned(kDirectAlign);
  if (!probe) {
    Fail("out of memory");
  } else {
    for (const std::size_t index : lane.items) {
      if (!ReadSource(lane, index, probe.get())) break;
    }
  }
  lane.relay->End();
}

// One source, whole, in chunks; it must end where it was listed to end and
// be unchanged then, or the image fails. False when it failed or the work
// was stopped.
bool Assembler::ReadSource(Lane& lane, std::size_t index, char* probe) {
  const Item& item = content_.items[index];
  std::string error;
  const Fd source(OpenSource(item, error));
  if (source.fd < 0) {
    Fail(SourceSays(item, error));
    return false;
  }
  SourceFile file(source.fd);
  // `want` bytes at `offset`, asking for `ask` (more, to see the file end).
  const auto read_at = [&](std::uint64_t offset, char* into, std::size_t want, std::size_t ask) {
    const ssize_t n = file.ReadAt(offset, into, ask);
    if (n < 0) {
      Fail(SourceSays(item, std::string("could not be read: ") + std::strerror(errno)));
    } else if (static_cast<std::size_t>(n) < want) {
      Fail(SourceSays(item, "became shorter while the medium was made"));
    } else if (static_cast<std::size_t>(n) > want) {
      Fail(SourceSays(item, "grew while the medium was made"));
    }
    return n >= 0 && static_cast<std::size_t>(n) == want;
  };
  for (std::uint64_t offset = 0; offset < item.size;) {
    Chunk* chunk = lane.relay->Empty();
    if (chunk == nullptr) return false;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, item.size - offset));
    if (!read_at(offset, chunk->data, want, want)) return false;
    chunk->item = index;
    chunk->offset = offset;
    chunk->size = want;
    offset += want;
    chunk->last = offset == item.size;
    if (chunk->last) {
      // The end as it was listed must be the end of the file, and the file
      // unchanged to it: what was read is the file as listed.
      const std::uint64_t block = item.size / kDirectAlign * kDirectAlign;
      if (!read_at(block, probe, static_cast<std::size_t>(item.size - block), kDirectAlign)) return false;
      const std::string changed = SourceChanged(source.fd, item);
      if (!changed.empty()) {
        Fail(SourceSays(item, changed));
        return false;
      }
    }
    lane.relay->Pass();
  }
  return true;
}

void Assembler::HashSources(Lane& lane) {
  std::unique_ptr<FileSum> sum;
  while (const Chunk* chunk = lane.relay->Next(0)) {
    if (!sum) sum = std::make_unique<FileSum>();
    sum->Add(chunk->data, chunk->size);
    if (chunk->last) {
      sums_.files[chunk->item] = sum->Hex();
      sum.reset();
    }
  }
}

// --- The image, chunk by chunk ----------------------------------------------------

void Assembler::Assemble() {
  std::size_t piece = 0;  // the next piece of data, or one begun
  std::uint64_t piece_done = 0;
  for (std::uint64_t at = 0; at < layout_.total; at += kChunk) {
    Chunk* chunk = image_->Empty();
    if (chunk == nullptr) return;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, layout_.total - at));
    if (!Fill(chunk->data, at, length, piece, piece_done)) return;
    // Zeros to the end of the block, which a direct write takes whole.
    std::memset(chunk->data + length, 0, (kDirectAlign - length % kDirectAlign) % kDirectAlign);
    chunk->offset = at;
    chunk->size = length;
    image_->Pass();
  }
}

// [at, at + length) of the image into `out`: the head, the pieces of data
// from `piece` on (`piece_done` bytes of it already copied), zeros between.
bool Assembler::Fill(char* out, std::uint64_t at, std::size_t length, std::size_t& piece,
                     std::uint64_t& piece_done) {
  const std::uint64_t stop = at + length;
  std::uint64_t cursor = at;
  if (cursor < layout_.head.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(stop, layout_.head.size()) - cursor);
    std::memcpy(out, layout_.head.data() + cursor, n);
    cursor += n;
  }
  while (cursor < stop) {
    if (piece == layout_.data.size()) {
      std::memset(out + (cursor - at), 0, static_cast<std::size_t>(stop - cursor));
      break;
    }
    const Placed& placed = layout_.data[piece];
    const std::uint64_t begin = placed.start + piece_done;
    if (begin > cursor) {
      const std::uint64_t zeros = std::min(begin, stop) - cursor;
      std::memset(out + (cursor - at), 0, static_cast<std::size_t>(zeros));
      cursor += zeros;
      continue;
    }
    const auto n = static_cast<std::size_t>(std::min(placed.size - piece_done, stop - cursor));
    char* into = out + (cursor - at);
    const std::uint64_t from = placed.from + piece_done;
    bool copied = true;
    if (placed.item == kListItem) {
      copied = CopyList(placed, from, into, n);
    } else if (content_.items[placed.item].source.empty()) {
      std::memcpy(into, content_.items[placed.item].contents.data() + from, n);
    } else {
      copied = CopySource(placed, from, into, n);
    }
    if (!copied) return false;
    cursor += n;
    piece_done += n;
    if (piece_done == placed.size) {
      ++piece;
      piece_done = 0;
    }
  }
  return true;
}

// `length` bytes of a source from its byte `from`, as its lane read them.
bool Assembler::CopySource(const Placed& placed, std::uint64_t from, char* out, std::size_t length) {
  const Item& item = content_.items[placed.item];
  const auto lane = static_cast<std::size_t>(lane_of_[placed.item]);
  if (!fast_) {
    fast_ = std::make_unique<FileSum>(Hash::kFast);
    fast_bytes_ = 0;
  }
  while (length > 0) {
    const Chunk*& chunk = current_[lane];
    std::size_t& used = used_[lane];
    if (chunk == nullptr || used == chunk->size) {
      chunk = lanes_[lane].relay->Next(1);
      used = 0;
      if (chunk == nullptr || chunk->item != placed.item || chunk->offset != from) {
        // Stopped, the failure saying why, or a lane that ended early.
        Fail("the image's data came out of order at " + item.path);
        return false;
      }
    }
    const std::size_t n = std::min(length, chunk->size - used);
    std::memcpy(out, chunk->data + used, n);
    fast_->Add(out, n);
    used += n;
    out += n;
    from += n;
    length -= n;
    fast_bytes_ += n;
  }
  if (fast_bytes_ == item.size) {
    sums_.files_fast[placed.item] = fast_->Hex();
    fast_.reset();
  }
  return true;
}

// The checksum list, made once every source before it has been hashed.
bool Assembler::CopyList(const Placed& placed, std::uint64_t from, char* out, std::size_t length) {
  if (!lanes_joined_) {
    JoinLanes();
    if (failed()) return false;
    list_ = ListText(content_, sums_.files);
    if (list_.size() != placed.size) {
      Fail(std::string(kChecksumList) + " came out at another size than laid out");
      return false;
    }
    sums_.list = list_;
  }
  std::memcpy(out, list_.data() + from, length);
  return true;
}

// --- Writing ----------------------------------------------------------------------

// Where the image goes: past the page cache when it is a plain file whose
// file system takes that (filling the cache costs more than the writing,
// and the read-back reads the disk anyway), the whole of it set aside
// first so that the writes, two at a time, only fill it.
void Assembler::OpenOut() {
  struct stat info = {};
  regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  // O_DIRECT makes a pipe one of packets.
  direct_ = regular_ && SetDirect(fd_, true);
  // Not posix_fallocate, which writes zeros where the file system cannot.
  if (direct_) ::fallocate(fd_, 0, 0, static_cast<off_t>(layout_.total));
}

void Assembler::CloseOut() {
  if (direct_) SetDirect(fd_, false);
  // A direct write of the last chunk went on to the end of its block.
  if (regular_ && !failed() && ::ftruncate(fd_, static_cast<off_t>(layout_.total)) != 0)
    Fail(Errno("writing the image failed"));
}

// Every `writers`th chunk from the `first`th, at its place (a pipe: all
// of them, in turn).
void Assembler::WriteOut(int user, std::size_t first, std::size_t writers) {
  for (std::size_t n = 0; const Chunk* chunk = image_->Next(user); ++n) {
    if (n % writers != first) continue;
    if (!WriteChunk(*chunk)) break;
    std::lock_guard lock(progress_mutex_);
    written_ += chunk->size;
    if (progress_) progress_(written_, layout_.total);
  }
}

bool Assembler::WriteChunk(const Chunk& chunk) {
  // The last chunk, padded with zeros to a whole block for a direct write.
  const std::size_t padded = (chunk.size + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
  const auto write = [&](std::size_t size) {
    return regular_ ? WriteAllAt(fd_, chunk.data, size, chunk.offset) : WriteAll(fd_, chunk.data, size);
  };
  bool written = write(direct_ ? padded : chunk.size);
  if (!written && errno == EINVAL) {
    // A file system that takes direct writes only when asked: through the
    // cache from now on (the other writer may have found so first).
    if (direct_.exchange(false)) SetDirect(fd_, false);
    written = write(chunk.size);
  }
  if (written) {
    // The disk starts on it now, while the next chunk is made, rather than
    // all at once at the fsync. Where the system cannot (a pipe), nothing
    // is lost.
    if (!direct_)
      ::sync_file_range(fd_, static_cast<off_t>(chunk.offset), static_cast<off_t>(chunk.size),
                        SYNC_FILE_RANGE_WRITE);
    return true;
  }
  if (errno == ENOSPC || errno == EDQUOT) {
    Fail("no room left for the image: the disk was full after " + HumanSize(chunk.offset) + " of " +
         HumanSize(layout_.total));
  } else {
    Fail(Errno("writing the image failed"));
  }
  return false;
}

void Assembler::HashImage(int user, Hash hash, std::string& hex) {
  FileSum whole(hash);
  std::uint64_t hashed = 0;
  while (const Chunk* chunk = image_->Next(user)) {
    whole.Add(chunk->data, chunk->size);
    hashed += chunk->size;
  }
  if (hashed == layout_.total) hex = whole.Hex();
}

}  // namespace

std::string WriteLaidOut(const Content& content, const Layout& layout, int fd, const ProgressFn& progress,
                         ImageSums& sums) {
  Assembler assembler(content, layout, fd, progress, sums);
  return assembler.Run();
}

}  // namespace medium
