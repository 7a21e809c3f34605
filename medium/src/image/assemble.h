// The image put together from large blocks. libisofs lays the image out and
// makes what precedes the files' data (the volume descriptors, the path
// tables and both trees), and its trees say where each file's data goes;
// the files' bytes are then read in lanes of their own, each file hashed
// with SHA-256 as it is read, copied to their places and written past the
// page cache where the system allows it, the whole image hashed on the way.
// libisofs itself would take every byte 2 KiB at a time through its own
// buffer and the page cache, most of the time an image takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/content.h"
#include "medium/src/image/image.h"

namespace medium {

// The checksum list, in place of an item's index.
inline constexpr std::size_t kListItem = SIZE_MAX;

// A piece of a file's data as the image holds it: `size` bytes of item
// `item` from its byte `from` on, at byte `start` of the image.
struct Placed {
  std::size_t item = 0;
  std::uint64_t start = 0, size = 0, from = 0;
};

// An image as libisofs laid it out: its first bytes, up to the files' data;
// the data's pieces in the image's order, the checksum list last; and the
// image's size. Every other byte is zero.
struct Layout {
  std::string head;
  std::vector<Placed> data;
  std::uint64_t total = 0;
};

// Writes the image `layout` describes to `fd`, from its offset 0; `sums`
// gets each file's hashes, the list's text and the whole image's hashes.
// "" or one line (a source that cannot be read or changed names itself).
std::string WriteLaidOut(const Content& content, const Layout& layout, int fd, const ProgressFn& progress,
                         ImageSums& sums);

}  // namespace medium
