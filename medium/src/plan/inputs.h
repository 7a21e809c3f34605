// Nothing written may reach an input: an output that is, holds or lies in
// one is refused before anything is written. Compared as the file system
// resolves them, after every symbolic link.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace medium {

struct Input {
  // As a message names it: "the launcher build/instalar.exe".
  std::string what;
  // Resolved.
  std::filesystem::path place;
};

// Why writing the output `shown` at `place` (resolved) would reach one of
// `inputs`, or "". A folder output replaces all it holds; an image only
// itself.
std::string Reaches(const std::string& shown, const std::filesystem::path& place, bool folder,
                    const std::vector<Input>& inputs);

}  // namespace medium
