// A folder compared with what it should hold, read past the page cache.
#include "medium/src/folder/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/source.h"
#include "medium/src/folder/hash_files.h"
#include "medium/src/io/io.h"
#include "medium/src/io/relay.h"

namespace medium {

namespace {

// A source's hash, read now. "" and `error` set when it cannot be read.
std::string SourceHex(const Item& item, std::string& error) {
  if (item.source.empty()) return HexOf(item.contents);
  Fd from(OpenSource(item, error));
  if (from.fd < 0) return "";
  auto buffer = NewAligned(kChunk);
  FileSum sum;
  std::uint64_t left = item.size;
  while (left > 0) {
    const ssize_t n =
        ::read(from.fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "changed while it was read";
      return "";
    }
    sum.Add(buffer.get(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  error = SourceChanged(from.fd, item);
  return error.empty() ? sum.Hex() : "";
}

// The files to compare, each with what it should hash to, and where it is
// read.
struct ToCompare {
  std::vector<FileToHash> read;
  std::vector<const Item*> items;
  std::vector<std::string> expected;
};

// Each file of `content` to compare, with its hash as written or its
// source's, hashed now; a folder, a missing one, one of another kind and
// a source that cannot be read go to `damaged`.
ToCompare Gather(const Content& content, int dir, const std::string& only_present,
                 const std::vector<std::string>* hexes, const std::vector<FileToHash>* read_back,
                 std::vector<Damage>& damaged) {
  ToCompare compare;
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    struct stat s = {};
    if (item.directory || item.path == only_present) {
      if (::fstatat(dir, item.path.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        damaged.push_back({item.path, "missing"});
      } else if (S_ISDIR(s.st_mode) != item.directory) {
        damaged.push_back({item.path, item.directory ? "is not a folder" : "is not a file"});
      }
      continue;
    }
    std::string hex;
    if (hexes != nullptr) {
      hex = (*hexes)[i];
    } else {
      std::string error;
      hex = SourceHex(item, error);
      if (!error.empty()) {
        damaged.push_back({item.path, "its source " + item.source.string() + " " + error});
        continue;
      }
    }
    // Read back already, as it was written; or now.
    const bool was_read = read_back != nullptr && !(*read_back)[i].path.empty();
    compare.read.push_back(was_read ? (*read_back)[i] : FileToHash(item.path));
    compare.items.push_back(&item);
    compare.expected.push_back(std::move(hex));
  }
  return compare;
}

// What was not read back as it was written, read and hashed now.
void HashTheRest(int dir, std::vector<FileToHash>& read, const ProgressFn& progress) {
  std::vector<FileToHash> now;
  std::vector<std::size_t> now_at;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!read[i].hex.empty() || read[i].open_error != 0 || !read[i].problem.empty()) continue;
    now.push_back(read[i]);
    now_at.push_back(i);
  }
  HashFiles(dir, now, progress);
  for (std::size_t k = 0; k < now.size(); ++k) read[now_at[k]] = std::move(now[k]);
}

}  // namespace

std::vector<Damage> VerifyFolder(const Content& content, int dir, const ProgressFn& progress,
                                 const std::string& only_present, const std::vector<std::string>* hexes,
                                 const Item* also, const std::string* also_hex,
                                 const std::vector<FileToHash>* read_back) {
  std::vector<Damage> damaged;
  ToCompare compare = Gather(content, dir, only_present, hexes, read_back, damaged);
  auto& [read, items, expected] = compare;
  if (also != nullptr) {
    read.emplace_back(also->path);
    items.push_back(also);
    expected.push_back(*also_hex);
  }
  HashTheRest(dir, read, progress);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Item& item = *items[i];
    const std::uint64_t size = item.source.empty() ? item.contents.size() : item.size;
    const Against against = hexes == nullptr && items[i] != also ? Against::kSource : Against::kWritten;
    const std::string problem = FileProblem(read[i], expected[i], against, static_cast<std::int64_t>(size));
    if (!problem.empty()) damaged.push_back({item.path, problem});
  }
  std::stable_sort(damaged.begin(), damaged.end(),
                   [](const Damage& a, const Damage& b) { return a.path < b.path; });
  return damaged;
}

}  // namespace medium
