// The disc image: ISO 9660 level 3 with Joliet and Rock Ridge, written with
// libisofs from a Content, and read back through both trees, as Windows and
// other systems read a disc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/content.h"

namespace medium {

// The size the image of `content` will have, in bytes, without writing it.
// nullopt and `error` set when libisofs refuses the tree.
std::optional<std::uint64_t> ImageSize(const Content& content, std::string& error);

// The checksums taken while an image was written: SHA-256 for the lists
// others read, XXH3-128 (Hash::kFast) for the read-back.
struct ImageSums {
  // By item index; empty for folders.
  std::vector<std::string> files, files_fast;
  // The checksum list's text, as the image holds it.
  std::string list;
  // The whole image's.
  std::string image, image_fast;
};

// Writes the image of `content` to `fd` (a regular file opened for writing,
// at offset 0). Each file's bytes are read from its source in large blocks
// and hashed as they are read; the checksum list is the image's last file.
// Returns an empty string on success, else one line saying what failed (a
// source that cannot be read or changed, names it).
std::string WriteImage(const Content& content, int fd, const ProgressFn& progress, ImageSums& sums);

// The same image with every byte written by libisofs itself, 2 KiB at a
// time through its own buffer: what WriteImage's is held against.
std::string WriteImageByLibrary(const Content& content, int fd, ImageSums& sums);

struct CheckResult {
  // Set when the image could not be read at all (not an image, unreadable):
  // one line.
  std::string error;
  std::vector<Damage> damaged;
  // The image or disc could not be read (an I/O error), rather than read
  // and found damaged.
  bool read_failed = false;
  bool ok() const { return error.empty() && damaged.empty(); }
};

// Reads the image at `path` (an image file or a block device such as
// /dev/sr0) past the page cache where the system allows it, hashing on a
// thread other than the one that reads: its Joliet tree and its ISO 9660
// tree with Rock Ridge, each read from the image's own bytes with limits,
// must agree (ReadIsoTrees), and the checks go by both. With
// `expected` and `sums` (what was written), every expected item must be
// there and nothing else, every file's hash, the list's and the whole
// image's as they were when written. Without, the image's own checksum list
// is checked (every file listed and whole, nothing unlisted), by the
// checksum file beside an image (NAME.iso.sha256) when there is one: a
// match covers every file, and only a mismatch has the files hashed one by
// one, to name the damaged ones.
CheckResult CheckImage(const std::string& path, const Content* expected, const ImageSums* sums,
                       const ProgressFn& progress);

// Every file of the image at `path` as Windows sees it (Joliet), by path:
// `want` is given its first bytes and returns a descriptor to copy the
// whole file to, or -1 to pass it by; `copied` is called once it is
// there. "" or one line.
std::string CopyImageFiles(const std::string& path,
                           const std::function<int(const std::string& path, const std::string& head)>& want,
                           const std::function<void(const std::string& path, int fd)>& copied);

}  // namespace medium
