// What goes on a medium: every folder and file, by the name it has there,
// and where its bytes come from. Made once from the publisher's setups (symbolic
// links followed, names checked) and then written as an image, a folder, or
// compared with what was written.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace medium {

// The volume label when none is given.
inline constexpr char kDefaultLabel[] = "ORBALIX";

struct Item {
  // The path on the medium, relative, with "/" between its parts, in UTF-8
  // ("Install/Orbalix20/setup.exe"). Never empty; the root is not an item.
  std::string path;
  bool directory = false;
  // Files only: where the bytes are read from, every symbolic link on the
  // way already resolved. Empty for a file made by the builder (autorun.inf),
  // whose bytes are in `contents`.
  std::filesystem::path source;
  std::string contents;
  std::uint64_t size = 0;
  // Files read from a source: which file it was when the setups were read,
  // and when it last changed; a source that is another file, or changed,
  // when it is read is an error.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  // Given x on the medium (folders always are).
  bool executable = false;
};

struct Content {
  // Sorted by path, byte-wise, a folder before what it holds; the same
  // inputs give the same list whatever the file system's order.
  std::vector<Item> items;
  // Every date on the medium.
  std::time_t date = 0;
  // ISO 9660 and Joliet volume label: 1 to 16 of A-Z 0-9 _.
  std::string label;
};

}  // namespace medium
