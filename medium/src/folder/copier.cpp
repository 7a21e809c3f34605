#include "medium/src/folder/copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/source.h"
#include "medium/src/io/io.h"
#include "medium/src/io/relay.h"

namespace medium {
namespace {

// Files of this size or more are read and written past the page cache,
// where the file system allows it: the copy then costs no core, and fills
// no memory with pages that are never read again. Smaller ones go through
// it, each write then not waiting on the device.
constexpr std::uint64_t kDirectAtLeast = std::uint64_t{1} << 20;

std::uint64_t SizeOf(const Item& item) { return item.source.empty() ? item.contents.size() : item.size; }

// What a hole reads as.
const std::string& Zeros() {
  static const std::string zeros(kChunk, '\0');
  return zeros;
}

// One file at a time: read on one thread into the relay's chunks, written
// on another.
struct CopyLane {
  Relay relay{1};
};

// What the lanes of a copy share.
struct Copy {
  Copy(const Content& c, int to) : content(c), root(to), times{{c.date, 0}, {c.date, 0}} {}
  const Content& content;
  const int root;
  const timespec times[2];
  std::vector<std::unique_ptr<CopyLane>> lanes;
  // The files, by item index, in the content's order: each lane takes the
  // next one left.
  std::vector<std::size_t> files;
  std::atomic<std::size_t> next{0};
  // Bytes read so far, and what the calling thread waits on to tell them.
  std::atomic<std::uint64_t> done{0};
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  // The first failure, which stops every lane.
  std::string error;

  void Fail(const std::string& why) {
    {
      std::lock_guard lock(mutex);
      if (error.empty()) error = why;
    }
    for (const auto& lane : lanes) lane->relay.Stop();
    changed.notify_all();
  }
  void Moved() { changed.notify_all(); }
};

// The sources of the files a lane takes, read into its chunks.
class Reader {
 public:
  Reader(Copy& copy, CopyLane& lane) : copy_(copy), relay_(lane.relay) {}

  void ReadAll() {
    while (!relay_.stopped()) {
      const std::size_t k = copy_.next++;
      if (k >= copy_.files.size()) break;
      const std::size_t i = copy_.files[k];
      const Item& item = copy_.content.items[i];
      const int to =
          ::openat(copy_.root, item.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (to < 0) {
        copy_.Fail(Errno("cannot make " + item.path));
        break;
      }
      const std::string error = item.source.empty() ? ReadHeld(i, to) : ReadSource(i, to);
      if (!error.empty()) {
        copy_.Fail(error);
        break;
      }
    }
    relay_.End();
  }

 private:
  // A chunk of file `i` going to `to`; the writer closes `to` after the
  // file's last. nullptr (and `to` closed) once the copy has stopped.
  Chunk* Next(std::size_t i, int to, std::uint64_t offset) {
    Chunk* chunk = relay_.Empty();
    if (chunk == nullptr) {
      ::close(to);
      return nullptr;
    }
    chunk->item = i;
    chunk->fd = to;
    chunk->offset = offset;
    return chunk;
  }

  // A file the builder made itself.
  std::string ReadHeld(std::size_t i, int to) {
    const std::string& bytes = copy_.content.items[i].contents;
    std::size_t offset = 0;
    do {
      Chunk* chunk = Next(i, to, offset);
      if (chunk == nullptr) return "";
      chunk->size = std::min(kChunk, bytes.size() - offset);
      std::memcpy(chunk->data, bytes.data() + offset, chunk->size);
      offset += chunk->size;
      chunk->last = offset == bytes.size();
      relay_.Pass();
    } while (offset < bytes.size());
    return "";
  }

  // A source, its holes kept as holes (a sparse file is not blown up) and
  // hashed as the zeros they read as.
  std::string ReadSource(std::size_t i, int to) {
    const Item& item = copy_.content.items[i];
    std::string error;
    Fd from(OpenSource(item, error));
    if (from.fd < 0) {
      ::close(to);
      return SourceSays(item, error);
    }
    SourceFile source(from.fd, item.size >= kDirectAtLeast);
    const auto end = static_cast<off_t>(item.size);
    off_t position = 0;
    do {
      Chunk* chunk = Next(i, to, static_cast<std::uint64_t>(position));
      if (chunk == nullptr) return "";
      off_t data = ::lseek(from.fd, position, SEEK_DATA);
      if (data < 0) data = errno == ENXIO ? end : position;
      if (data > position) {
        chunk->hole = true;
        chunk->size = static_cast<std::size_t>(std::min<off_t>(data - position, static_cast<off_t>(kChunk)));
      } else if (position < end) {
        off_t hole = ::lseek(from.fd, position, SEEK_HOLE);
        if (hole <= position || hole > end) hole = end;
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(hole - position, static_cast<off_t>(kChunk)));
        // The listed end asks for more than is left: a source that grew
        // gives it.
        const bool final = position + static_cast<off_t>(want) == end;
        const ssize_t n = source.ReadAt(static_cast<std::uint64_t>(position), chunk->data,
                                        final && want < kChunk ? want + 1 : want);
        if (n < 0) {
          error = std::string("could not be read: ") + std::strerror(errno);
        } else if (static_cast<std::size_t>(n) < want) {
          error = "became shorter while the medium was made";
        } else if (final && static_cast<std::size_t>(n) > want) {
          error = "grew while the medium was made";
        }
        chunk->size = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), want);
      }
      position += static_cast<off_t>(chunk->size);
      copy_.done += chunk->size;
      // The end as it was listed must be the end of the file.
      if (error.empty() && position >= end) error = SourceChanged(from.fd, item);
      chunk->error = error.empty() ? 0 : EIO;
      chunk->last = !error.empty() || position >= end;
      relay_.Pass();
      copy_.Moved();
    } while (error.empty() && position < end);
    if (!error.empty()) return SourceSays(item, error);
    return "";
  }

  Copy& copy_;
  Relay& relay_;
};

// Each chunk of a lane written where it belongs and hashed for the
// read-back; each file closed once whole, and handed on to be read back.
class Writer {
 public:
  Writer(Copy& copy, CopyLane& lane, std::vector<std::string>& fast, ReadBack& read_back)
      : copy_(copy), relay_(lane.relay), fast_(fast), read_back_(read_back) {}

  void WriteAll() {
    std::unique_ptr<FileSum> sum;
    while (const Chunk* chunk = relay_.Next(0)) {
      const bool written = chunk->error == 0 && Write(*chunk);
      if (!sum) sum = std::make_unique<FileSum>(Hash::kFast);
      sum->Add(chunk->hole ? Zeros().data() : chunk->data, chunk->size);
      if (!chunk->last) continue;
      if (written) fast_[chunk->item] = sum->Hex();
      sum.reset();
      // Closed at once: however many files there are, a few are open.
      ::close(chunk->fd);
      open_ = -1;
      if (written)
        read_back_.Add(chunk->item, copy_.content.items[chunk->item].path, chunk->offset + chunk->size);
    }
    if (open_ >= 0) ::close(open_);
  }

 private:
  // False (the copy stopped) when it fails.
  bool Write(const Chunk& chunk) {
    const Item& item = copy_.content.items[chunk.item];
    if (chunk.fd != open_) {
      open_ = chunk.fd;
      direct_ = SizeOf(item) >= kDirectAtLeast && SetDirect(chunk.fd, true);
    }
    // What does not start and end on a block (a file's last bytes, what
    // follows a hole that does not) goes through the page cache.
    bool ok = true;
    if (direct_ && !chunk.hole && (chunk.offset % kDirectAlign != 0 || chunk.size % kDirectAlign != 0))
      ok = ToPageCache(chunk.fd);
    if (ok && !chunk.hole) {
      ok = WriteAllAt(chunk.fd, chunk.data, chunk.size, chunk.offset);
      // Refused past the page cache: written again through it, as it would
      // be where the file system never takes O_DIRECT.
      if (!ok && errno == EINVAL && direct_)
        ok = ToPageCache(chunk.fd) && WriteAllAt(chunk.fd, chunk.data, chunk.size, chunk.offset);
    }
    // The disk starts on it now rather than at the flush before the
    // read-back, which then has little left to wait for. Where the system
    // cannot, nothing is lost. A write past the page cache is on it.
    if (ok && !chunk.hole && !direct_)
      ::sync_file_range(chunk.fd, static_cast<off_t>(chunk.offset), static_cast<off_t>(chunk.size),
                        SYNC_FILE_RANGE_WRITE);
    if (ok && chunk.last) ok = ::ftruncate(chunk.fd, static_cast<off_t>(chunk.offset + chunk.size)) == 0;
    if (!ok) {
      copy_.Fail(Errno("cannot copy " + (item.source.empty() ? item.path : item.source.string()) + " to " +
                       item.path));
      return false;
    }
    if (chunk.last) {
      // Fixed, whatever the umask; a stick's FAT keeps neither.
      ::fchmod(chunk.fd, item.executable ? 0755 : 0644);
      ::futimens(chunk.fd, copy_.times);
    }
    return true;
  }

  bool ToPageCache(int fd) {
    direct_ = false;
    return SetDirect(fd, false);
  }

  Copy& copy_;
  Relay& relay_;
  std::vector<std::string>& fast_;
  ReadBack& read_back_;
  // The file being written, and whether past the page cache.
  int open_ = -1;
  bool direct_ = false;
};

// Files copied at once: with one alone, the device would wait between each
// read or write of it and the next.
constexpr std::size_t kCopyLanes = 2;

}  // namespace

std::string CopyInto(const Content& content, int root, std::vector<std::string>& fast, ReadBack& read_back,
                     const ProgressFn& progress) {
  Copy copy(content, root);
  fast.assign(content.items.size(), "");
  // The folders first, each before what it holds; the files after, as they
  // come.
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    if (!item.directory) {
      copy.files.push_back(i);
    } else if (::mkdirat(root, item.path.c_str(), 0755) != 0) {
      return Errno("cannot make the folder " + item.path);
    }
  }
  const std::size_t lanes = std::clamp<std::size_t>(copy.files.size(), 1, kCopyLanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    copy.lanes.push_back(std::make_unique<CopyLane>());
    if (!copy.lanes.back()->relay.ok()) return "out of memory";
  }
  std::vector<std::thread> threads;
  copy.running = static_cast<int>(lanes);
  for (const auto& lane : copy.lanes) {
    threads.emplace_back([&, &lane = *lane] {
      Writer writer(copy, lane, fast, read_back);
      std::thread writing([&] { writer.WriteAll(); });
      Reader(copy, lane).ReadAll();
      writing.join();
      {
        std::lock_guard lock(copy.mutex);
        --copy.running;
      }
      copy.Moved();
    });
  }
  // Told here, on the calling thread, where a caught signal is acted on.
  {
    std::unique_lock lock(copy.mutex);
    while (copy.running > 0) {
      lock.unlock();
      progress(copy.done, 0);
      lock.lock();
      if (copy.running > 0) copy.changed.wait(lock);
    }
  }
  for (auto& thread : threads) thread.join();
  if (!copy.error.empty()) return copy.error;
  progress(copy.done, 0);
  // Folders last, deepest first: writing into one changes its date.
  for (auto item = content.items.rbegin(); item != content.items.rend(); ++item) {
    if (item->directory) ::utimensat(root, item->path.c_str(), copy.times, AT_SYMLINK_NOFOLLOW);
  }
  ::futimens(root, copy.times);
  return "";
}

}  // namespace medium
