#include "medium/src/image/content_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/source.h"
#include "medium/src/image/stream_layout.h"
#include "medium/src/io/relay.h"

// The struct libisofs.h hides from C++, in a layout checked at build time.
struct iso_stream : medium_stream_layout {};

namespace medium {

void StreamFailure::Set(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (line_.empty()) line_ = line;
}

std::string StreamFailure::Get() const {
  std::lock_guard lock(mutex_);
  return line_;
}

namespace {

// Large enough that reading a source costs a few system calls per megabyte,
// small enough to be nothing beside libisofs' own buffer. One stream is open
// at a time.
constexpr std::size_t kReadBlock = std::size_t{2} << 20;

// Stream ids of this kind; libisofs' own kinds use small numbers.
constexpr unsigned int kContentFsId = 0x6d656469;

struct ContentStream {
  const Item* item = nullptr;
  // The checksum list instead of an item.
  const Content* list_of = nullptr;
  const std::vector<std::string>* hexes = nullptr;
  std::string* list_text = nullptr;
  std::string* hex = nullptr;
  std::string* fast = nullptr;
  // A small source is hashed as it is read, on libisofs' thread; a larger
  // one on a thread of its own, from the relay's chunks, while libisofs
  // copies them.
  std::unique_ptr<FileSum> sum, fast_sum;
  std::unique_ptr<Relay> relay;
  std::thread hashing;
  std::string hashed_hex, hashed_fast;
  const char* block = nullptr;  // what is being handed to libisofs
  std::uint64_t number = 0;
  StreamUse use = StreamUse::kData;
  StreamFailure* failure = nullptr;
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t buffered = 0;  // bytes in `buffer`
  std::size_t taken = 0;     // of those, already handed to libisofs
  std::uint64_t read = 0;    // bytes read from the source so far
};

ContentStream& Data(IsoStream* stream) { return *static_cast<ContentStream*>(stream->data); }

int Fail(ContentStream& s, const std::string& what, int code) {
  s.failure->Set(SourceSays(*s.item, what));
  return code;
}

// The bytes held in memory: the list's, or an item's own.
const std::string* Held(const ContentStream& s) {
  if (s.list_of != nullptr) return s.list_text;
  return s.item->source.empty() ? &s.item->contents : nullptr;
}

int OpenList(ContentStream& s) {
  for (std::size_t i = 0; i < s.list_of->items.size(); ++i) {
    if (!s.list_of->items[i].directory && (*s.hexes)[i].empty()) {
      s.failure->Set(s.list_of->items[i].path + " was not read before " + kChecksumList);
      return IsoCode(ISO_FILE_CANT_WRITE);
    }
  }
  *s.list_text = ListText(*s.list_of, *s.hexes);
  return ISO_SUCCESS;
}

int Open(IsoStream* stream) {
  ContentStream& s = Data(stream);
  s.buffered = s.taken = 0;
  s.read = 0;
  if (s.use == StreamUse::kSize) return IsoCode(ISO_CANCELED);
  if (s.use == StreamUse::kLayout) return ISO_SUCCESS;
  if (s.list_of != nullptr) return OpenList(s);
  if (s.item->source.empty()) return ISO_SUCCESS;
  std::string error;
  s.fd = OpenSource(*s.item, error);
  if (s.fd < 0) return Fail(s, error, IsoCode(ISO_FILE_CANT_WRITE));
  posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (s.item->size <= kReadBlock) {
    s.sum = std::make_unique<FileSum>();
    s.fast_sum = std::make_unique<FileSum>(Hash::kFast);
    s.buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
    return ISO_SUCCESS;
  }
  s.relay = std::make_unique<Relay>(1);
  if (!s.relay->ok()) {
    s.relay.reset();
    return Fail(s, "could not be read: out of memory", IsoCode(ISO_OUT_OF_MEM));
  }
  s.hashing = std::thread([&s] {
    FileSum sum;
    FileSum fast(Hash::kFast);
    while (const Chunk* chunk = s.relay->Next(0)) {
      sum.Add(chunk->data, chunk->size);
      fast.Add(chunk->data, chunk->size);
    }
    s.hashed_hex = sum.Hex();
    s.hashed_fast = fast.Hex();
  });
  return ISO_SUCCESS;
}

// Waits for the hashing thread: when the source was read whole, until it
// has hashed every chunk, else it is stopped first. The chunks stay until
// the stream is closed: libisofs is still taking the last.
void StopHashing(ContentStream& s, bool whole) {
  if (!s.hashing.joinable()) return;
  if (whole) {
    s.relay->End();
  } else {
    s.relay->Stop();
  }
  s.hashing.join();
}

int Close(IsoStream* stream) {
  ContentStream& s = Data(stream);
  StopHashing(s, false);
  s.relay.reset();
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.buffer.reset();
  s.block = nullptr;
  return ISO_SUCCESS;
}

off_t GetSize(IsoStream* stream) {
  const ContentStream& s = Data(stream);
  if (s.list_of != nullptr) return static_cast<off_t>(ListSize(*s.list_of));
  const Item& item = *s.item;
  return static_cast<off_t>(item.source.empty() ? item.contents.size() : item.size);
}

// Fills the buffer with the next block of the source. False (failure set)
// when the source ends early, grows or cannot be read.
bool Refill(ContentStream& s) {
  const std::uint64_t left = s.item->size - s.read;
  Chunk* chunk = nullptr;
  if (s.relay) {
    chunk = s.relay->Empty();
    if (chunk == nullptr) {
      Fail(s, "could not be read: its hashing stopped", 0);
      return false;
    }
  }
  char* into = chunk != nullptr ? chunk->data : s.buffer.get();
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk != nullptr ? kChunk : kReadBlock));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(s.fd, into + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(s, std::string("could not be read: ") + std::strerror(errno), 0);
      return false;
    }
    if (n == 0) {
      Fail(s, "became shorter while the medium was made", 0);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  s.read += got;
  s.buffered = got;
  s.taken = 0;
  s.block = into;
  if (chunk != nullptr) {
    // libisofs copies from it while it is hashed; it is filled again only
    // after the relay's other chunks.
    chunk->size = got;
    s.relay->Pass();
  } else {
    s.sum->Add(into, got);
    s.fast_sum->Add(into, got);
  }
  if (s.read == s.item->size) {
    // The end as it was listed must be the end of the file.
    char extra = 0;
    ssize_t n = 0;
    do {
      n = ::read(s.fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 0) {
      Fail(s,
           n > 0 ? "grew while the medium was made"
                 : std::string("could not be read: ") + std::strerror(errno),
           0);
      return false;
    }
    // Unchanged to the end: what was read and hashed is the file as listed.
    const std::string changed = SourceChanged(s.fd, *s.item);
    if (!changed.empty()) {
      Fail(s, changed, 0);
      return false;
    }
    if (s.relay) {
      StopHashing(s, true);
      *s.hex = s.hashed_hex;
      *s.fast = s.hashed_fast;
    } else {
      *s.hex = s.sum->Hex();
      *s.fast = s.fast_sum->Hex();
    }
  }
  return true;
}

int Read(IsoStream* stream, void* buf, size_t count) {
  ContentStream& s = Data(stream);
  if (s.use == StreamUse::kLayout) {
    // Whatever libisofs' buffer holds: these bytes are never written.
    const auto size = static_cast<std::uint64_t>(GetSize(stream));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - s.read));
    s.read += n;
    return static_cast<int>(n);
  }
  if (const std::string* held = Held(s)) {
    const std::string& bytes = *held;
    const std::size_t n = std::min(count, bytes.size() - s.taken);
    std::memcpy(buf, bytes.data() + s.taken, n);
    s.taken += n;
    return static_cast<int>(n);
  }
  if (s.fd < 0) return IsoCode(ISO_FILE_READ_ERROR);
  if (s.taken == s.buffered) {
    if (s.read == s.item->size) return 0;
    if (!Refill(s)) return IsoCode(ISO_FILE_READ_ERROR);
  }
  const std::size_t n = std::min(count, s.buffered - s.taken);
  std::memcpy(buf, s.block + s.taken, n);
  s.taken += n;
  return static_cast<int>(n);
}

int IsRepeatable(IsoStream*) { return 1; }

void GetId(IsoStream* stream, unsigned int* fs_id, dev_t* dev_id, ino_t* ino_id) {
  *fs_id = kContentFsId;
  *dev_id = 0;
  *ino_id = static_cast<ino_t>(Data(stream).number);
}

void Free(IsoStream* stream) {
  Close(stream);
  delete static_cast<ContentStream*>(stream->data);
}

int UpdateSize(IsoStream*) { return ISO_SUCCESS; }

IsoStream* GetInputStream(IsoStream*, int) { return nullptr; }

// Two streams share data in the image only if they are the same stream.
int CompareIno(IsoStream* a, IsoStream* b) {
  if (a->iface != b->iface) return iso_stream_cmp_ino(a, b, 1);
  const std::uint64_t x = Data(a).number, y = Data(b).number;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CloneStream(IsoStream*, IsoStream**, int) { return IsoCode(ISO_STREAM_NO_CLONE); }

IsoStreamIface content_stream_class = {
    4,    {'u', 's', 'e', 'r'}, Open,           Close,      GetSize,     Read, IsRepeatable, GetId,
    Free, UpdateSize,           GetInputStream, CompareIno, CloneStream,
};

}  // namespace

namespace {

IsoStream* NewStream(ContentStream* data) {
  // libisofs releases the stream itself with free().
  auto* stream = static_cast<iso_stream*>(std::malloc(sizeof(iso_stream)));
  if (stream == nullptr) {
    delete data;
    return nullptr;
  }
  stream->iface = &content_stream_class;
  stream->refcount = 1;
  stream->data = data;
  return stream;
}

}  // namespace

IsoStream* NewContentStream(const Item& item, std::uint64_t number, StreamUse use, StreamFailure& failure,
                            std::string& hex, std::string& fast) {
  auto* data = new ContentStream;
  data->item = &item;
  data->number = number;
  data->use = use;
  data->failure = &failure;
  data->hex = &hex;
  data->fast = &fast;
  return NewStream(data);
}

IsoStream* NewListStream(const Content& content, std::uint64_t number, StreamUse use,
                         const std::vector<std::string>& hexes, StreamFailure& failure, std::string& text) {
  auto* data = new ContentStream;
  data->list_of = &content;
  data->hexes = &hexes;
  data->list_text = &text;
  data->number = number;
  data->use = use;
  data->failure = &failure;
  return NewStream(data);
}

}  // namespace medium
