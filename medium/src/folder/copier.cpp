#include "medium/src/folder/copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/source.h"
#include "medium/src/io/io.h"
#include "medium/src/io/relay.h"

namespace medium {
namespace {

// What the three threads of a copy share.
struct Line {
  explicit Line(const Content& c) : content(c), times{{c.date, 0}, {c.date, 0}} {}
  const Content& content;
  const timespec times[2];
  Relay relay{2};
  // Set by the writer before it stops the relay; read after.
  std::string write_error;
};

// The sources read into the relay's chunks, and each folder made, in the
// content's order.
class Reader {
 public:
  Reader(Line& line, int root) : line_(line), root_(root) {}

  std::string ReadAll(const ProgressFn& progress) {
    for (std::size_t i = 0; i < line_.content.items.size(); ++i) {
      const Item& item = line_.content.items[i];
      if (item.directory) {
        if (::mkdirat(root_, item.path.c_str(), 0755) != 0)
          return Errno("cannot make the folder " + item.path);
        continue;
      }
      const int to =
          ::openat(root_, item.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (to < 0) return Errno("cannot make " + item.path);
      const std::string error = item.source.empty() ? ReadHeld(i, to) : ReadSource(i, to, progress);
      if (!error.empty()) return error;
      if (line_.relay.stopped()) return line_.write_error;
    }
    return "";
  }

 private:
  // A chunk of file `i` going to `to`; the writer closes `to` after the
  // file's last. nullptr (and `to` closed) when the writer has stopped.
  Chunk* Next(std::size_t i, int to, std::uint64_t offset) {
    Chunk* chunk = line_.relay.Empty();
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
    const std::string& bytes = line_.content.items[i].contents;
    std::size_t offset = 0;
    do {
      Chunk* chunk = Next(i, to, offset);
      if (chunk == nullptr) return line_.write_error;
      chunk->size = std::min(kChunk, bytes.size() - offset);
      std::memcpy(chunk->data, bytes.data() + offset, chunk->size);
      offset += chunk->size;
      chunk->last = offset == bytes.size();
      line_.relay.Pass();
    } while (offset < bytes.size());
    return "";
  }

  // A source, its holes kept as holes (a sparse file is not blown up) and
  // hashed as the zeros they read as.
  std::string ReadSource(std::size_t i, int to, const ProgressFn& progress) {
    const Item& item = line_.content.items[i];
    std::string error;
    Fd from(OpenSource(item, error));
    if (from.fd < 0) {
      ::close(to);
      return item.source.string() + " (" + item.path + ") " + error;
    }
    ::posix_fadvise(from.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto end = static_cast<off_t>(item.size);
    off_t position = 0;
    do {
      Chunk* chunk = Next(i, to, static_cast<std::uint64_t>(position));
      if (chunk == nullptr) return line_.write_error;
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
        const ssize_t n = ReadFull(from.fd, chunk->data, want, position);
        if (n < 0 || static_cast<std::size_t>(n) < want) {
          error = n < 0 ? std::string("could not be read: ") + std::strerror(errno)
                        : "became shorter while the medium was made";
        }
        chunk->size = n < 0 ? 0 : static_cast<std::size_t>(n);
      }
      position += static_cast<off_t>(chunk->size);
      done_ += chunk->size;
      // The end as it was listed must be the end of the file.
      if (error.empty() && position >= end) error = SourceChanged(from.fd, item);
      chunk->error = error.empty() ? 0 : EIO;
      chunk->last = !error.empty() || position >= end;
      line_.relay.Pass();
      progress(done_, 0);
    } while (error.empty() && position < end);
    if (!error.empty()) return item.source.string() + " (" + item.path + ") " + error;
    return "";
  }

  static ssize_t ReadFull(int fd, char* data, std::size_t size, off_t at) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, data + got, size - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

  Line& line_;
  const int root_;
  std::uint64_t done_ = 0;
};

// Each chunk written where it belongs; each file closed once whole, and
// handed on to be read back.
class Writer {
 public:
  Writer(Line& line, ReadBack& read_back) : line_(line), read_back_(read_back) {}

  void WriteAll() {
    while (const Chunk* chunk = line_.relay.Next(0)) {
      const bool written = line_.write_error.empty() && chunk->error == 0 && Write(*chunk);
      if (!chunk->last) continue;
      // Closed at once: however many files there are, a few are open.
      ::close(chunk->fd);
      if (written) read_back_.Add(chunk->item, line_.content.items[chunk->item].path);
    }
  }

 private:
  // False (the relay stopped) when it fails.
  bool Write(const Chunk& chunk) {
    const Item& item = line_.content.items[chunk.item];
    bool ok = true;
    for (std::size_t put = 0; ok && !chunk.hole && put < chunk.size;) {
      const ssize_t n =
          ::pwrite(chunk.fd, chunk.data + put, chunk.size - put, static_cast<off_t>(chunk.offset + put));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      ok = n > 0;
      if (ok) put += static_cast<std::size_t>(n);
    }
    if (ok && chunk.last) ok = ::ftruncate(chunk.fd, static_cast<off_t>(chunk.offset + chunk.size)) == 0;
    if (!ok) {
      line_.write_error = Errno("cannot copy " + (item.source.empty() ? item.path : item.source.string()) +
                                " to " + item.path);
      line_.relay.Stop();
      return false;
    }
    if (chunk.last) {
      // Fixed, whatever the umask; a stick's FAT keeps neither.
      ::fchmod(chunk.fd, item.executable ? 0755 : 0644);
      ::futimens(chunk.fd, line_.times);
    }
    return true;
  }

  Line& line_;
  ReadBack& read_back_;
};

// Each file's SHA-256, as its chunks pass, holes as the zeros they read as.
void HashAll(Line& line, std::vector<std::string>& hexes) {
  static const std::string zeros(kChunk, '\0');
  std::unique_ptr<FileSum> sum;
  while (const Chunk* chunk = line.relay.Next(1)) {
    if (!sum) sum = std::make_unique<FileSum>();
    sum->Add(chunk->hole ? zeros.data() : chunk->data, chunk->size);
    if (chunk->last) {
      if (chunk->error == 0) hexes[chunk->item] = sum->Hex();
      sum.reset();
    }
  }
}

}  // namespace

std::string CopyInto(const Content& content, int root, std::vector<std::string>& hexes, ReadBack& read_back,
                     const ProgressFn& progress) {
  Line line(content);
  if (!line.relay.ok()) return "out of memory";
  hexes.assign(content.items.size(), "");
  Writer writer(line, read_back);
  std::thread writing([&] { writer.WriteAll(); });
  std::thread hashing([&] { HashAll(line, hexes); });
  std::string error = Reader(line, root).ReadAll(progress);
  line.relay.End();
  writing.join();
  hashing.join();
  if (error.empty()) error = line.write_error;
  if (!error.empty()) return error;
  // Folders last, deepest first: writing into one changes its date.
  for (auto item = content.items.rbegin(); item != content.items.rend(); ++item) {
    if (item->directory) ::utimensat(root, item->path.c_str(), line.times, AT_SYMLINK_NOFOLLOW);
  }
  ::futimens(root, line.times);
  return "";
}

}  // namespace medium
