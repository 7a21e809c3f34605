// A source file opened to be read onto the medium. Opened without waiting
// (a FIFO or a device put in a file's place would block the open), then
// checked by its descriptor: it must still be the plain file it was when the
// setups were read, of the same size and date.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "medium/src/content/content.h"

namespace medium {

// A line about a source: its path, its place on the medium, then `what`
// ("cannot be read: ...").
inline std::string SourceSays(const Item& item, const std::string& what) {
  return item.source.string() + " (" + item.path + ") " + what;
}

// Notes in `item` the size and identity of the source `s` describes.
void NoteSource(Item& item, const struct stat& s);

// The descriptor, blocking again for reads, or -1 with `error` set to what
// follows the source's name in a message ("cannot be read: ...", "is no
// longer a plain file", "changed while the medium was made: ...").
int OpenSource(const Item& item, std::string& error);

// "" while the open source is still the file `item` describes, else what
// changed.
std::string SourceChanged(int fd, const Item& item);

// A source read at offsets that are multiples of 4096, past the page cache
// where its file system allows it: the setups are read once, and filling
// the cache with them costs more than the reading.
class SourceFile {
 public:
  // `fd` stays the caller's; `direct` false reads through the cache.
  explicit SourceFile(int fd, bool direct = true);

  // Up to `length` bytes at `offset` into `buffer`, aligned to 4096 and with
  // room for `length` rounded up to it: fewer only at the end of the file,
  // and more, up to that room, when the file goes on. -1 and errno on
  // failure.
  ssize_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length);

 private:
  const int fd_;
  bool direct_ = false;
};

}  // namespace medium
