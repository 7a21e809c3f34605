// The bytes of one file on the medium, as libisofs asks for them: read from
// the source in large blocks (libisofs asks for 2 KiB at a time) and hashed
// on a thread of its own while libisofs takes them, or taken from memory
// for a file the builder makes itself. The checksum list is a stream too, made when libisofs reads it,
// after every other file.
#pragma once

// libisofs.h uses the fixed-width types without declaring them.
#include <cstdint>

// The image is read from libisofs' own burn_source; libburn is not used.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs.h>

#include <mutex>
#include <string>
#include <vector>

#include "medium/src/content/content.h"

namespace medium {

// libisofs' error codes are unsigned literals of int values.
constexpr int IsoCode(unsigned int code) { return static_cast<int>(code); }

// The first failure of any stream of one image, kept for the thread that
// drives the writing: libisofs runs the streams on a thread of its own and
// would fill a file that fails with zeros and go on.
class StreamFailure {
 public:
  void Set(const std::string& line);
  std::string Get() const;

 private:
  mutable std::mutex mutex_;
  std::string line_;
};

// What a stream is for: an image only measured never reads its source and
// fails when opened; one only laid out (libisofs writes what precedes the
// files' data, and is stopped there) hands out as many bytes as asked,
// never touching them; one written by libisofs reads its source.
enum class StreamUse { kSize, kLayout, kData };

// A new stream with one reference, for iso_image_add_new_file. `number`
// identifies it among the streams of one image and orders the files' data in
// the image; it must be unique and stable (the item's index), so that neither
// inode numbers nor hard links of the sources shape the image. `item`,
// `failure`, `hex` and `fast` must outlive the stream; once a source's
// bytes are all read, `hex` gets their SHA-256 and `fast` their XXH3-128.
IsoStream* NewContentStream(const Item& item, std::uint64_t number, StreamUse use, StreamFailure& failure,
                            std::string& hex, std::string& fast);

// The checksum list of `content`, its size known at once, its text made
// from `hexes` (by item index) when libisofs opens it: it must be the last
// file read. `text` gets the text as made.
IsoStream* NewListStream(const Content& content, std::uint64_t number, StreamUse use,
                         const std::vector<std::string>& hexes, StreamFailure& failure, std::string& text);

}  // namespace medium
