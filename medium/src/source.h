// A source file opened to be read onto the medium. Opened without waiting
// (a FIFO or a device put in a file's place would block the open), then
// checked by its descriptor: it must still be a plain file of the size it
// had when the setups were read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace medium {

// The descriptor, blocking again for reads, or -1 with `error` set to what
// follows the source's name in a message ("cannot be read: ...", "is no
// longer a plain file", "changed while the medium was made: ...").
int OpenSource(const std::filesystem::path& source, std::uint64_t size, std::string& error);

// "" while the open source still has `size` bytes, else what changed.
std::string SourceChanged(int fd, std::uint64_t size);

}  // namespace medium
