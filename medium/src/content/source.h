// A source file opened to be read onto the medium. Opened without waiting
// (a FIFO or a device put in a file's place would block the open), then
// checked by its descriptor: it must still be the plain file it was when the
// setups were read, of the same size and date.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "medium/src/content/content.h"

namespace medium {

// Notes in `item` the size and identity of the source `s` describes.
void NoteSource(Item& item, const struct stat& s);

// The descriptor, blocking again for reads, or -1 with `error` set to what
// follows the source's name in a message ("cannot be read: ...", "is no
// longer a plain file", "changed while the medium was made: ...").
int OpenSource(const Item& item, std::string& error);

// "" while the open source is still the file `item` describes, else what
// changed.
std::string SourceChanged(int fd, const Item& item);

}  // namespace medium
