#include "medium/src/image/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "medium/src/cli/format.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/image/assemble.h"
#include "medium/src/image/content_stream.h"
#include "medium/src/image/marks.h"
#include "medium/src/image/sweep.h"
#include "medium/src/io/io.h"
#include "medium/src/io/relay.h"
#include "medium/src/io/uncached.h"

namespace medium {
namespace {

constexpr std::uint64_t kBlock = 2048;
// Between libisofs' thread that reads the files and ours that writes the
// image: 16 MiB lets either run ahead while the other waits on the disk.
constexpr std::size_t kFifoBlocks = 8192;
// The traditional 300 KiB at the end of a disc, which some Linux kernels
// need to read the last file of a disc written track at once.
constexpr std::uint32_t kTailBlocks = 150;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Not from the environment: names are UTF-8 whatever the locale.
    iso_init_with_flag(1);
    char charset[] = "UTF-8";
    iso_set_local_charset(charset, 0);
    // Messages are queued for us to word, never printed.
    char queue[] = "SORRY", print[] = "NEVER", prefix[] = "";
    iso_set_msgs_severities(queue, print, prefix);
    // A file that cannot be read stops the image instead of becoming zeros.
    char abort_at[] = "MISHAP";
    iso_set_abort_severity(abort_at);
  });
}

// The oldest queued message of libisofs since the last call, or "".
std::string TakeMessages() {
  std::string first;
  char text[ISO_MSGS_MESSAGE_LEN];
  char severity[80];
  char minimum[] = "ALL";
  int code = 0, image_id = 0;
  while (iso_obtain_msgs(minimum, &code, &image_id, text, severity) == 1) {
    if (first.empty()) first = text;
  }
  return first;
}

std::string LibraryError(int code) { return iso_error_to_msg(code); }

struct ImageDeleter {
  void operator()(IsoImage* image) const { iso_image_unref(image); }
};
using ImagePtr = std::unique_ptr<IsoImage, ImageDeleter>;

struct WriteOptsDeleter {
  void operator()(IsoWriteOpts* opts) const { iso_write_opts_free(opts); }
};
using WriteOptsPtr = std::unique_ptr<IsoWriteOpts, WriteOptsDeleter>;

// What libburn's burn_source_free does; the source's own free stops and
// joins libisofs' writing thread.
struct BurnSourceDeleter {
  void operator()(burn_source* source) const {
    if (--source->refcount < 1) {
      if (source->free_data != nullptr) source->free_data(source);
      std::free(source);
    }
  }
};
using BurnSourcePtr = std::unique_ptr<burn_source, BurnSourceDeleter>;

// libisofs dates what it makes itself (the root, the image) by its "now".
class NowOverride {
 public:
  explicit NowOverride(std::time_t date) { iso_nowtime(&date, 1); }
  ~NowOverride() {
    std::time_t unused = 0;
    iso_nowtime(&unused, 2);
  }
  NowOverride(const NowOverride&) = delete;
  NowOverride& operator=(const NowOverride&) = delete;
};

void SetAttributes(IsoNode* node, bool directory, bool executable, std::time_t date) {
  iso_node_set_permissions(node, directory || executable ? 0555 : 0444);
  iso_node_set_uid(node, 0);
  iso_node_set_gid(node, 0);
  iso_node_set_atime(node, date);
  iso_node_set_mtime(node, date);
  iso_node_set_ctime(node, date);
}

// An empty image named by the label. Nullptr and `error` set when libisofs
// cannot start one.
ImagePtr NewImage(const Content& content, std::string& error) {
  IsoImage* raw = nullptr;
  const int ret = iso_image_new(content.label.c_str(), &raw);
  if (ret < 0) {
    error = "libisofs could not start an image: " + LibraryError(ret);
    return nullptr;
  }
  ImagePtr image(raw);
  iso_image_set_volset_id(raw, content.label.c_str());
  iso_image_set_volume_id(raw, content.label.c_str());
  iso_image_set_publisher_id(raw, "Orbalix");
  iso_image_set_application_id(raw, kApplicationId);
  // A name too long is an error, never shortened.
  iso_image_set_truncate_mode(raw, 0, 255);
  return image;
}

// Item `i` added in its folder, a file's bytes from a content stream; a
// folder it makes goes into `folders`. False and `error` set when it
// cannot be.
bool AddItem(IsoImage* raw, const Content& content, std::size_t i, StreamUse use, StreamFailure& failure,
             ImageSums& sums, std::map<std::string, IsoDir*, std::less<>>& folders, std::string& error) {
  const Item& item = content.items[i];
  const std::size_t slash = item.path.rfind('/');
  const std::string parent_path = slash == std::string::npos ? std::string() : item.path.substr(0, slash);
  const std::string name = slash == std::string::npos ? item.path : item.path.substr(slash + 1);
  const auto parent = folders.find(parent_path);
  if (parent == folders.end() || name.empty()) {
    error = item.path + ": its folder is not on the medium";
    return false;
  }
  IsoNode* node = nullptr;
  int ret = 0;
  if (item.directory) {
    IsoDir* folder = nullptr;
    ret = iso_image_add_new_dir(raw, parent->second, name.c_str(), &folder);
    if (ret >= 0) {
      folders.emplace(item.path, folder);
      node = reinterpret_cast<IsoNode*>(folder);
    }
  } else {
    IsoStream* stream = NewContentStream(item, i + 1, use, failure, sums.files[i], sums.files_fast[i]);
    if (stream == nullptr) {
      error = "out of memory";
      return false;
    }
    IsoFile* file = nullptr;
    ret = iso_image_add_new_file(raw, parent->second, name.c_str(), stream, &file);
    if (ret < 0) {
      iso_stream_unref(stream);
    } else {
      node = reinterpret_cast<IsoNode*>(file);
      // The data in the order of the list (libisofs puts the heaviest
      // first), not in that of the ISO 9660 names.
      iso_node_set_sort_weight(node, static_cast<int>(content.items.size() - i));
    }
  }
  if (ret < 0) {
    error = item.path + ": libisofs refused it: " + LibraryError(ret);
    return false;
  }
  SetAttributes(node, item.directory, item.executable, content.date);
  return true;
}

// The checksum list last of all (weight 0, below every item's), read when
// every other file has been hashed. False and `error` set when it cannot be.
bool AddList(IsoImage* raw, IsoDir* root, const Content& content, StreamUse use, StreamFailure& failure,
             ImageSums& sums, std::string& error) {
  IsoStream* stream = NewListStream(content, content.items.size() + 1, use, sums.files, failure, sums.list);
  if (stream == nullptr) {
    error = "out of memory";
    return false;
  }
  IsoFile* list = nullptr;
  const int ret = iso_image_add_new_file(raw, root, kChecksumList, stream, &list);
  if (ret < 0) {
    iso_stream_unref(stream);
    error = std::string(kChecksumList) + ": libisofs refused it: " + LibraryError(ret);
    return false;
  }
  iso_node_set_sort_weight(reinterpret_cast<IsoNode*>(list), 0);
  SetAttributes(reinterpret_cast<IsoNode*>(list), false, false, content.date);
  return true;
}

// The image's tree, every file's bytes from a content stream. Nullptr and
// `error` set when libisofs refuses an item.
ImagePtr BuildImage(const Content& content, StreamUse use, StreamFailure& failure, ImageSums& sums,
                    std::string& error) {
  ImagePtr image = NewImage(content, error);
  if (!image) return nullptr;
  IsoDir* root = iso_image_get_root(image.get());
  SetAttributes(reinterpret_cast<IsoNode*>(root), true, true, content.date);
  std::map<std::string, IsoDir*, std::less<>> folders{{"", root}};
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    if (!AddItem(image.get(), content, i, use, failure, sums, folders, error)) return nullptr;
  }
  if (!AddList(image.get(), root, content, use, failure, sums, error)) return nullptr;
  return image;
}

// "YYYYMMDDhhmmsscc" in UTC: the volume's creation and modification dates,
// written as they are, whatever the time zone.
std::string VolumeUuid(std::time_t date) {
  std::tm utc{};
  gmtime_r(&date, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S00", &utc);
  return text;
}

WriteOptsPtr MakeOptions(const Content& content, bool size_only, std::string& error) {
  IsoWriteOpts* raw = nullptr;
  const int ret = iso_write_opts_new(&raw, 0);
  if (ret < 0) {
    error = "libisofs could not set up the image: " + LibraryError(ret);
    return nullptr;
  }
  WriteOptsPtr opts(raw);
  iso_write_opts_set_iso_level(raw, 3);
  iso_write_opts_set_rockridge(raw, 1);
  iso_write_opts_set_joliet(raw, 1);
  // Joliet names up to 103 characters and paths beyond 240, as Windows reads
  // them; the names were checked before.
  iso_write_opts_set_joliet_long_names(raw, 1);
  iso_write_opts_set_joliet_longer_paths(raw, 1);
  iso_write_opts_set_omit_version_numbers(raw, 2);
  iso_write_opts_set_no_force_dots(raw, 2);
  iso_write_opts_set_allow_deep_paths(raw, 1);
  iso_write_opts_set_allow_longer_paths(raw, 1);
  iso_write_opts_set_rrip_version_1_10(raw, 1);
  iso_write_opts_set_always_gmt(raw, 1);
  iso_write_opts_set_dir_rec_mtime(raw, 1 | 2);
  // Each file its own data, in the list's order: hard links and inode
  // numbers of the sources do not show in the image.
  iso_write_opts_set_hardlinks(raw, 0);
  iso_write_opts_set_sort_files(raw, 1);
  // No checksums of libisofs' own: the medium's are SHA-256, in its list,
  // hashed as the files are read.
  iso_write_opts_set_aaip(raw, 0);
  iso_write_opts_set_record_md5(raw, 0, 0);
  iso_write_opts_set_tail_blocks(raw, kTailBlocks);
  iso_write_opts_set_fifo_size(raw, kFifoBlocks);
  std::string uuid = VolumeUuid(content.date);
  iso_write_opts_set_pvd_times(raw, content.date, content.date, 0, content.date, uuid.data());
  // A size pass is cancelled, its streams reading nothing, in a buffer that
  // fills at once.
  if (size_only) iso_write_opts_set_fifo_size(raw, 32);
  return opts;
}

// Writes all of `data` to `fd`. "" or one line.
std::string WriteImageBytes(int fd, const unsigned char* data, std::size_t size, std::uint64_t done,
                            std::uint64_t total) {
  if (WriteAll(fd, reinterpret_cast<const char*>(data), size)) {
    // The disk starts on it now, while the next block is made, rather than
    // all at once at the fsync (about a tenth faster for a DVD's worth).
    // Where the system cannot (a pipe), nothing is lost.
    ::sync_file_range(fd, static_cast<off_t>(done), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
    return {};
  }
  if (errno == ENOSPC || errno == EDQUOT) {
    return "no room left for the image: the disk was full after " + HumanSize(done) + " of " +
           HumanSize(total);
  }
  return Errno("writing the image failed");
}

// Waits until `want` bytes are buffered, or libisofs' thread has ended. A
// read from an emptier buffer would wake this thread for every 2 KiB block
// libisofs adds: hundreds of thousands of switches between the two threads
// for a DVD, most of the time it takes on a busy machine.
void WaitForData(burn_source* source, std::size_t want, const StreamFailure& failure) {
  for (;;) {
    std::size_t capacity = 0, free_bytes = 0;
    if (iso_ring_buffer_get_status(source, &capacity, &free_bytes) != 1) return;
    if (capacity - free_bytes >= want || !failure.Get().empty()) return;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// What is not read from a source is hashed here: the builder's own files,
// and empty ones, which libisofs never opens.
ImageSums OwnSums(const Content& content) {
  ImageSums sums;
  sums.files.resize(content.items.size());
  sums.files_fast.resize(content.items.size());
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    if (item.directory) continue;
    if (item.source.empty() || item.size == 0) {
      const std::string& bytes = item.source.empty() ? item.contents : std::string();
      sums.files[i] = HexOf(bytes);
      sums.files_fast[i] = HexOf(bytes, Hash::kFast);
    }
  }
  return sums;
}

// The image's bytes from libisofs to `fd`, each chunk hashed on the way
// with XXH3-128 for the read-back, and with SHA-256, for the checksum
// beside the image, on a thread of its own. Returns how many were written;
// stops at a source that failed or at `error`.
std::uint64_t Pump(burn_source* source, std::uint64_t total, int fd, const StreamFailure& failure,
                   ImageSums& sums, std::string& error) {
  Relay relay(1);
  if (!relay.ok()) {
    error = "out of memory";
    return 0;
  }
  std::thread hashing([&] {
    FileSum whole;
    while (const Chunk* chunk = relay.Next(0)) whole.Add(chunk->data, chunk->size);
    sums.image = whole.Hex();
  });
  FileSum fast(Hash::kFast);
  std::uint64_t done = 0;
  while (done < total) {
    Chunk* chunk = relay.Empty();
    if (chunk == nullptr) break;
    // libisofs hands out whole requests only: at the end, ask for the rest.
    const auto want = static_cast<int>(std::min<std::uint64_t>(kChunk, total - done));
    WaitForData(source, static_cast<std::size_t>(want), failure);
    const int n = source->read_xt(source, reinterpret_cast<unsigned char*>(chunk->data), want);
    if (n <= 0) break;
    // A source that failed: libisofs may already have put zeros in its place.
    if (!failure.Get().empty()) break;
    chunk->size = static_cast<std::size_t>(n);
    fast.Add(chunk->data, chunk->size);
    error =
        WriteImageBytes(fd, reinterpret_cast<const unsigned char*>(chunk->data), chunk->size, done, total);
    if (!error.empty()) break;
    relay.Pass();
    done += static_cast<std::uint64_t>(n);
  }
  relay.End();
  hashing.join();
  sums.image_fast = fast.Hex();
  return done;
}

// An image of `content` on its way: the tree, its options and libisofs'
// writing thread, released in that order's reverse.
struct Started {
  ImagePtr image;
  WriteOptsPtr opts;
  BurnSourcePtr source;
};

// The image of `content` built, its streams for `use`, and handed to
// libisofs' writing thread. False and `error` set when libisofs refuses it.
bool StartImage(const Content& content, StreamUse use, StreamFailure& failure, ImageSums& sums,
                Started& started, std::string& error) {
  started.image = BuildImage(content, use, failure, sums, error);
  if (!started.image) return false;
  started.opts = MakeOptions(content, use == StreamUse::kSize, error);
  if (!started.opts) return false;
  burn_source* raw = nullptr;
  const int ret = iso_image_create_burn_source(started.image.get(), started.opts.get(), &raw);
  if (ret < 0) {
    error = "libisofs could not lay out the image: " + LibraryError(ret);
    return false;
  }
  started.source.reset(raw);
  return true;
}

}  // namespace

std::optional<std::uint64_t> ImageSize(const Content& content, std::string& error) {
  InitLibrary();
  TakeMessages();
  NowOverride now(content.date);
  StreamFailure failure;
  ImageSums sums;
  sums.files.resize(content.items.size());
  sums.files_fast.resize(content.items.size());
  Started started;
  if (!StartImage(content, StreamUse::kSize, failure, sums, started, error)) return std::nullopt;
  BurnSourcePtr& source = started.source;
  const off_t size = source->get_size(source.get());
  source->cancel(source.get());
  source.reset();
  TakeMessages();
  return static_cast<std::uint64_t>(size);
}

std::string WriteImageByLibrary(const Content& content, int fd, ImageSums& sums) {
  InitLibrary();
  TakeMessages();
  NowOverride now(content.date);
  StreamFailure failure;
  std::string error;
  sums = OwnSums(content);
  Started started;
  if (!StartImage(content, StreamUse::kData, failure, sums, started, error)) return error;
  BurnSourcePtr& source = started.source;
  const auto total = static_cast<std::uint64_t>(source->get_size(source.get()));

  // The image's own checksums, as it is written.
  const std::uint64_t done = Pump(source.get(), total, fd, failure, sums, error);
  if (done < total) source->cancel(source.get());
  source.reset();  // waits for libisofs' thread
  const std::string message = TakeMessages();
  if (!failure.Get().empty()) return failure.Get();
  if (!error.empty()) return error;
  if (done < total) {
    return "libisofs stopped after " + std::to_string(done) + " of " + std::to_string(total) +
           " bytes of the image" + (message.empty() ? std::string() : ": " + message);
  }
  return {};
}

namespace {

// A block of libisofs' own making, for the trees of an image's head alone.
BlockReader HeadBlocks(const std::string& head) {
  return [&head](std::uint64_t block, std::size_t count, std::string& out) {
    out.clear();
    const std::uint64_t start = block * kBlock;
    if (start < head.size())
      out.assign(head, static_cast<std::size_t>(start),
                 static_cast<std::size_t>(std::min<std::uint64_t>(count * kBlock, head.size() - start)));
    return true;
  };
}

// Where each file's data goes, as the trees of the head say: every file of
// `content` whole, the list last, all of it past the head and within the
// image, no two pieces overlapping. "" or what libisofs did otherwise.
std::string PlaceData(const Content& content, Layout& layout) {
  const IsoTrees trees = ReadIsoTrees(HeadBlocks(layout.head));
  if (!trees.read_error.empty() || !trees.damaged.empty() || !trees.joliet.present || !trees.rock.present)
    return "libisofs laid out an image whose trees do not come before its data";
  const auto entries = trees.Merged();
  const auto place = [&](std::size_t index, const std::string& path, std::uint64_t size) {
    const auto found = entries.find(path);
    if (found == entries.end() || !found->second->file || found->second->size != size) return false;
    std::uint64_t from = 0;
    for (const IsoSection& section : found->second->sections) {
      if (section.size == 0) continue;
      layout.data.push_back({index, std::uint64_t{section.block} * kBlock, section.size, from});
      from += section.size;
    }
    return from == size;
  };
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    if (item.directory) continue;
    const std::uint64_t size = item.source.empty() ? item.contents.size() : item.size;
    if (!place(i, item.path, size)) return "libisofs did not lay out " + item.path + " as it was given";
  }
  if (!place(kListItem, kChecksumList, ListSize(content)))
    return std::string("libisofs did not lay out ") + kChecksumList + " as it was given";
  std::sort(layout.data.begin(), layout.data.end(),
            [](const Placed& a, const Placed& b) { return a.start < b.start; });
  std::uint64_t end = layout.head.size();
  for (const Placed& placed : layout.data) {
    if (placed.start < end || placed.start + placed.size > layout.total)
      return "libisofs laid out the data of two files in one place";
    end = placed.start + placed.size;
  }
  // The list is made from every other file's hash: nothing may follow it.
  if (layout.data.back().item != kListItem)
    return std::string("libisofs did not put ") + kChecksumList + " after every other file";
  return {};
}

// libisofs' part of the image: the bytes before the files' data, and where
// the data goes. "" or one line.
std::string LayOut(const Content& content, Layout& layout) {
  StreamFailure failure;
  ImageSums unused;
  unused.files.resize(content.items.size());
  unused.files_fast.resize(content.items.size());
  std::string error;
  Started started;
  if (!StartImage(content, StreamUse::kLayout, failure, unused, started, error)) return error;
  BurnSourcePtr& source = started.source;
  layout.total = static_cast<std::uint64_t>(source->get_size(source.get()));
  std::uint32_t data_start = 0;
  if (iso_write_opts_get_data_start(started.opts.get(), &data_start, 0) != 1 ||
      std::uint64_t{data_start} * kBlock > layout.total) {
    source->cancel(source.get());
    return "libisofs could not say where the image's data starts";
  }
  layout.head.resize(static_cast<std::size_t>(std::uint64_t{data_start} * kBlock));
  std::size_t done = 0;
  while (done < layout.head.size()) {
    const auto want = static_cast<int>(std::min(kChunk, layout.head.size() - done));
    const int n =
        source->read_xt(source.get(), reinterpret_cast<unsigned char*>(layout.head.data() + done), want);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The rest libisofs would write is what its streams did not fill.
  source->cancel(source.get());
  source.reset();
  const std::string message = TakeMessages();
  if (done < layout.head.size()) {
    return "libisofs stopped after " + std::to_string(done) + " bytes of the image" +
           (message.empty() ? std::string() : ": " + message);
  }
  return PlaceData(content, layout);
}

}  // namespace

std::string WriteImage(const Content& content, int fd, const ProgressFn& progress, ImageSums& sums) {
  InitLibrary();
  TakeMessages();
  NowOverride now(content.date);
  sums = OwnSums(content);
  Layout layout;
  std::string error = LayOut(content, layout);
  if (error.empty()) error = WriteLaidOut(content, layout, fd, progress, sums);
  return error;
}

// --- Reading an image back ------------------------------------------------------

namespace {

// The image's entries by path, as the checks go by them.
using Entries = std::map<std::string, const IsoEntry*>;

// Blocks of the image through `reader`, past the page cache.
BlockReader BlocksOf(UncachedFile& reader) {
  return [&reader](std::uint64_t block, std::size_t count, std::string& out) {
    out.clear();
    const std::uint64_t start = block * kBlock, end = start + count * kBlock;
    const std::uint64_t first = start / kDirectAlign * kDirectAlign;
    const auto length =
        static_cast<std::size_t>((end - first + kDirectAlign - 1) / kDirectAlign * kDirectAlign);
    AlignedBuffer buffer = NewAligned(length);
    if (!buffer) {
      errno = ENOMEM;
      return false;
    }
    const ssize_t n = reader.ReadAt(first, buffer.get(), length);
    if (n < 0) return false;
    const std::uint64_t got = first + static_cast<std::uint64_t>(n);
    if (got > start)
      out.assign(buffer.get() + (start - first), static_cast<std::size_t>(std::min(got, end) - start));
    return true;
  };
}

std::uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Far more than the list of any medium of setups: a size beyond it is no
// list, and is not read into memory.
constexpr std::uint64_t kMaxListBytes = std::uint64_t{256} << 20;

// The text of the checksum list, from its data's blocks. "" or one line.
std::string ReadWhole(const BlockReader& read, const IsoEntry& entry, std::string& text) {
  if (entry.size > kMaxListBytes) return "is larger than any list this builder writes";
  for (const IsoSection& section : entry.sections) {
    std::string data;
    if (!read(section.block, (section.size + kBlock - 1) / kBlock, data) || data.size() < section.size)
      return "cannot be read";
    text.append(data, 0, section.size);
  }
  return "";
}

// The image's own checksum beside it, read as sha256sum -c reads it: ""
// when there is none to go by. `problem` is set when there is one that
// cannot be used (malformed, not naming the image, a FIFO or a folder).
std::string SidecarHex(const std::string& path, std::string& problem) {
  std::string text;
  problem = ReadChecksumFile(AT_FDCWD, SidecarName(path), 0, text);
  if (problem == "missing") {
    // Nothing there, or a link that leads nowhere, which is told.
    struct stat s = {};
    problem = ::lstat(SidecarName(path).c_str(), &s) == 0 ? "is a symbolic link that leads nowhere" : "";
    return "";
  }
  if (!problem.empty()) return "";
  return HexFor(text, std::filesystem::path(path).filename().string(), problem, NamesFile(path));
}

// The parents of every path in `paths`.
std::set<std::string> ParentsOf(const std::set<std::string, std::less<>>& paths) {
  std::set<std::string> parents;
  for (const auto& path : paths) {
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1))
      parents.insert(path.substr(0, slash));
  }
  return parents;
}

// The files of an image to hash, each with its entry and the hash it
// should have.
struct ToHash {
  std::vector<FileCheck>& files;
  std::vector<const IsoEntry*>& entries;
  void Add(const std::string& file_path, const IsoEntry& entry, const std::string& hex,
           Hash hash = Hash::kSha256) {
    FileCheck check;
    check.path = file_path;
    check.size = entry.size;
    check.hex = hex;
    check.hash = hash;
    files.push_back(std::move(check));
    entries.push_back(&entry);
  }
};

// What an image written from `expected` must hold: every item, as it was
// written (`sums`), and nothing else.
void ExpectContent(const Entries& entries, const Content& expected, const ImageSums& sums, ToHash& to_hash,
                   std::vector<Damage>& damaged) {
  const auto list_entry = entries.find(kChecksumList);
  const bool has_list = list_entry != entries.end() && list_entry->second->file;
  std::set<std::string, std::less<>> wanted = {kChecksumList};
  for (std::size_t i = 0; i < expected.items.size(); ++i) {
    const Item& item = expected.items[i];
    wanted.insert(item.path);
    const auto found = entries.find(item.path);
    if (found == entries.end()) {
      damaged.push_back({item.path, "missing"});
      continue;
    }
    const IsoEntry& entry = *found->second;
    if (item.directory != entry.directory || (!item.directory && !entry.file)) {
      damaged.push_back({item.path, item.directory ? "is not a folder on the medium"
                                                   : "is not a plain file on the medium"});
      continue;
    }
    if (item.directory) continue;
    const std::uint64_t size = item.source.empty() ? item.contents.size() : item.size;
    if (entry.size != size) {
      damaged.push_back({item.path, "has " + std::to_string(entry.size) + " bytes on the medium, " +
                                        std::to_string(size) + " expected"});
      continue;
    }
    to_hash.Add(item.path, entry, sums.files_fast[i], Hash::kFast);
  }
  if (!has_list || list_entry->second->size != sums.list.size()) {
    damaged.push_back({kChecksumList, has_list ? "is not the list that was written" : "missing"});
  } else {
    to_hash.Add(kChecksumList, *list_entry->second, HexOf(sums.list, Hash::kFast), Hash::kFast);
  }
  for (const auto& [entry_path, entry] : entries) {
    if (!wanted.contains(entry_path)) damaged.push_back({entry_path, "is on the medium but not expected"});
  }
}

// What an image must hold by its own checksum list: every listed file and
// folder, and nothing unlisted.
void ExpectListed(const Entries& entries, const ChecksumList& list, ToHash& to_hash,
                  std::vector<Damage>& damaged) {
  for (const auto& problem : list.problems) damaged.push_back({kChecksumList, problem});
  std::set<std::string, std::less<>> listed = {kChecksumList};
  for (const auto& file : list.files) {
    listed.insert(file.path);
    const auto found = entries.find(file.path);
    if (found == entries.end()) {
      damaged.push_back({file.path, "missing"});
    } else if (!found->second->file) {
      damaged.push_back({file.path, "is not a plain file on the medium"});
    } else {
      to_hash.Add(file.path, *found->second, file.hex);
    }
  }
  for (const auto& folder : list.folders) {
    const auto found = entries.find(folder);
    if (found == entries.end() || !found->second->directory)
      damaged.push_back({folder + "/", found == entries.end() ? "missing (a folder)" : "is not a folder"});
  }
  std::set<std::string> folders = ParentsOf(listed);
  folders.insert(list.folders.begin(), list.folders.end());
  for (const auto& [entry_path, entry] : entries) {
    if (entry->directory ? folders.count(entry_path) == 0 : !listed.contains(entry_path)) {
      damaged.push_back({entry->directory ? entry_path + "/" : entry_path,
                         "is on the medium but not in its checksum list"});
    }
  }
}

// The primary volume descriptor, at 32 KiB: is it an image, and is it
// whole? False, with `result` saying why, when it is no image to read;
// `cut_short` says when the image is shorter than its file system.
bool ReadHead(const std::string& path, UncachedFile& reader, CheckResult& result, std::string& cut_short) {
  AlignedBuffer head = NewAligned(4096);
  if (!head) {
    result.error = "out of memory";
    return false;
  }
  const ssize_t head_read = reader.ReadAt(16 * kBlock, head.get(), kDirectAlign);
  if (head_read < 0) {
    result.error = path + " cannot be read: " + std::strerror(errno);
    result.read_failed = true;
    return false;
  }
  if (head_read < static_cast<ssize_t>(kBlock) || head[0] != 1 ||
      std::memcmp(head.get() + 1, "CD001", 5) != 0) {
    result.error = path + " is not a disc image (ISO 9660)";
    return false;
  }
  const std::uint64_t volume_bytes =
      LittleEndian32(reinterpret_cast<const unsigned char*>(head.get()) + 80) * kBlock;
  // The padding at the end holds nothing: an image or a drive without it
  // is whole if every byte of data reads back.
  const std::uint64_t padding = std::uint64_t{kTailBlocks} * kBlock;
  if (reader.size() + padding < volume_bytes) {
    cut_short = path + ": the image is cut short: it has " + std::to_string(reader.size()) +
                " bytes, its file system " + std::to_string(volume_bytes);
  }
  return true;
}

// The image's own checksum beside it, first: a match proves every byte as
// the builder wrote and checked it, each file's included, in one pass at
// the device's speed; only when it does not match are the files hashed, to
// name the damaged ones (`mismatch` says so). One that cannot be used is
// told, and the files are checked by the list all the same.
bool CoveredBySidecar(const std::string& path, UncachedFile& reader, const ProgressFn& progress,
                      CheckResult& result, std::string& mismatch) {
  const std::string name = std::filesystem::path(SidecarName(path)).filename().string();
  std::string problem;
  const std::string sidecar = SidecarHex(path, problem);
  if (!problem.empty()) result.damaged.push_back({name, problem});
  if (sidecar.empty()) return false;
  std::vector<FileCheck> none;
  Sweep whole(none);
  whole.SetWhole(reader.size(), sidecar, "the image's checksum does not match " + name);
  problem = whole.Run(reader, progress);
  result.read_failed = whole.read_failed();
  if (!problem.empty()) mismatch = path + ": " + problem;
  return problem.empty();
}

// The image or disc at `path`, opened past the page cache. False and
// `result` set when it cannot be read, or is neither.
bool OpenToCheck(const std::string& path, UncachedFile& reader, CheckResult& result) {
  const std::string reason = reader.Open(path);
  if (!reason.empty()) {
    result.error = path + " cannot be read: " + reason;
    result.read_failed = true;
    return false;
  }
  if (!reader.regular() && !reader.device()) {
    result.error = path + " is neither an image file nor a disc";
    return false;
  }
  return true;
}

// Every file with data read and hashed in one sweep of the image; an
// empty one is judged by its hash alone. "" or one line for the image.
std::string SweepFiles(UncachedFile& reader, std::vector<FileCheck>& files,
                       const std::vector<const IsoEntry*>& file_entries, Sweep& sweep,
                       const ProgressFn& progress) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].size > 0) {
      sweep.AddExtents(i, file_entries[i]->sections);
    } else if (files[i].hex != HexOf("", files[i].hash)) {
      files[i].damage = "checksum does not match";
    }
  }
  return sweep.Run(reader, progress);
}

// A file whose Rock Ridge record leads to other data than its Joliet one
// (told already): that data is hashed too, against the same hash, so that
// what other systems read is judged as well.
void AddRockData(const IsoTrees& trees, ToHash& to_hash) {
  const std::size_t count = to_hash.files.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = to_hash.files[i].path, hex = to_hash.files[i].hex;
    const Hash hash = to_hash.files[i].hash;
    const auto joliet = trees.joliet.entries.find(path);
    const auto rock = trees.rock.entries.find(path);
    if (joliet == trees.joliet.entries.end() || rock == trees.rock.entries.end() || !rock->second.file ||
        rock->second.sections == joliet->second.sections)
      continue;
    to_hash.Add(path, rock->second, hex, hash);
  }
}

// The verdict: what the sweep found of the image, else the checksum
// beside it that did not match, else a cut; every damaged file, by path.
void Conclude(const std::string& path, const std::string& problem, const std::string& mismatch,
              const std::string& cut_short, const std::vector<FileCheck>& files, CheckResult& result) {
  if (!problem.empty()) {
    result.error = path + ": " + problem;
  } else {
    result.error = !mismatch.empty() ? mismatch : cut_short;
  }
  for (const FileCheck& file : files) {
    if (!file.damage.empty()) result.damaged.push_back({file.path, file.damage});
  }
  std::sort(result.damaged.begin(), result.damaged.end(),
            [](const Damage& a, const Damage& b) { return a.path < b.path; });
}

}  // namespace

std::string CopyImageFiles(const std::string& path,
                           const std::function<int(const std::string& path, const std::string& head)>& want,
                           const std::function<void(const std::string& path, int fd)>& copied) {
  UncachedFile reader;
  CheckResult opened;
  if (!OpenToCheck(path, reader, opened)) return opened.error;
  const BlockReader blocks = BlocksOf(reader);
  const IsoTrees trees = ReadIsoTrees(blocks);
  if (!trees.read_error.empty()) return path + " cannot be read: " + trees.read_error;
  // The files as the trees hold them, each read from its own blocks; the
  // first block shown to `want` decides whether it is copied at all.
  for (const auto& [file_path, entry] : trees.Merged()) {
    if (!entry->file) continue;
    int fd = -1;
    bool first = true, written = true;
    for (const IsoSection& section : entry->sections) {
      for (std::uint64_t done = 0; done < section.size && written;) {
        // The first two blocks alone, the head a folder's program is judged
        // by; then 1 MiB at a time, only for a file that is copied.
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>((section.size - done + kBlock - 1) / kBlock, first ? 2 : 512));
        std::string data;
        const bool read = blocks(section.block + done / kBlock, count, data);
        const std::size_t used =
            static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), section.size - done));
        if (!read || used == 0) {
          if (fd >= 0) ::close(fd);
          return Printable(file_path) + " cannot be read";
        }
        if (first) {
          fd = want(file_path, data.substr(0, used));
          first = false;
          if (fd < 0) break;
        }
        written = WriteAll(fd, data.data(), used);
        done += used;
      }
      if (fd < 0 && !first) break;
    }
    if (first) fd = want(file_path, "");  // an empty file
    if (!written) {
      if (fd >= 0) ::close(fd);
      return Printable(file_path) + " cannot be copied";
    }
    if (fd >= 0) copied(file_path, fd);
  }
  return "";
}

CheckResult CheckImage(const std::string& path, const Content* expected, const ImageSums* sums,
                       const ProgressFn& progress) {
  CheckResult result;
  UncachedFile reader;
  if (!OpenToCheck(path, reader, result)) return result;
  std::string cut_short;
  if (!ReadHead(path, reader, result, cut_short)) return result;

  // Every tree the image carries, read with limits and held against the
  // others; the checks go by their entries together.
  const BlockReader blocks = BlocksOf(reader);
  const IsoTrees trees = ReadIsoTrees(blocks);
  if (!trees.read_error.empty()) {
    result.error = path + ": " + trees.read_error;
    result.read_failed = true;
    return result;
  }
  result.damaged = trees.damaged;
  const Entries entries = trees.Merged();

  std::vector<FileCheck> files;
  std::vector<const IsoEntry*> file_entries;
  ToHash to_hash{files, file_entries};
  const auto list_entry = entries.find(kChecksumList);
  const bool has_list = list_entry != entries.end() && list_entry->second->file;
  Sweep sweep(files);
  // Why the image's checksum beside it does not match, when it does not;
  // when it does, every file's bytes are covered and none is read again.
  std::string mismatch;
  bool covered = false;

  if (expected != nullptr) {
    ExpectContent(entries, *expected, *sums, to_hash, result.damaged);
    sweep.SetWhole(reader.size(), sums->image_fast, "the image does not read back as it was written",
                   Hash::kFast);
  } else {
    std::string text;
    if (!has_list || !ReadWhole(blocks, *list_entry->second, text).empty()) {
      // The list is the last file: an image cut short loses it first.
      result.error = !cut_short.empty() ? cut_short
                                        : path + " holds no readable " + kChecksumList +
                                              " to check it with (it was not made by this builder)";
      return result;
    }
    ExpectListed(entries, ParseChecksumList(text), to_hash, result.damaged);
    // One that cannot be used is told, and the files are checked by the
    // list all the same.
    covered = CoveredBySidecar(path, reader, progress, result, mismatch);
  }
  AddRockData(trees, to_hash);

  const std::string problem =
      covered ? "" : SweepFiles(reader, files, file_entries, sweep, mismatch.empty() ? progress : nullptr);
  result.read_failed = result.read_failed || sweep.read_failed();
  Conclude(path, problem, mismatch, cut_short, files, result);
  return result;
}

}  // namespace medium
