// The disc image: ISO 9660 level 3 with Joliet and Rock Ridge, written with
// libisofs from a Content, and read back through its Joliet tree, as Windows
// reads a disc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "medium/src/content.h"

namespace medium {

// Told how many bytes of the image have been written so far, of `total`.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The size the image of `content` will have, in bytes, without writing it.
// nullopt and `error` set when libisofs refuses the tree.
std::optional<std::uint64_t> ImageSize(const Content& content, std::string& error);

// Writes the image of `content` to `fd` (a regular file opened for writing,
// at offset 0). Each file's bytes are read from its source in large blocks.
// The image carries MD5 checksums of the session and of every file. Returns
// an empty string on success, else one line saying what failed (a source
// that cannot be read, names it).
std::string WriteImage(const Content& content, int fd, const ProgressFn& progress);

// One file on a medium that is not what it should be.
struct Damage {
  std::string path;    // as on the medium, "/" separated
  std::string reason;  // "differs from its source", "missing", "checksum does not match" ...
};

struct CheckResult {
  // Set when the image could not be read at all (not an image, unreadable):
  // one line.
  std::string error;
  std::vector<Damage> damaged;
  bool ok() const { return error.empty() && damaged.empty(); }
};

// Reads the image at `path` (an image file or a block device such as
// /dev/sr0) through its Joliet tree. With `expected`, every file is compared
// byte for byte with its source and every expected item must be there; without
// it, the image's own MD5 checksums are checked. Reads past the page cache
// where the system allows it.
CheckResult CheckImage(const std::string& path, const Content* expected, const ProgressFn& progress);

}  // namespace medium
