// What a check of a medium, image or folder, reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace medium {

// Told how many bytes have been done so far, of `total` (0: not known).
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// One file on a medium that is not what it should be.
struct Damage {
  std::string path;    // as on the medium, "/" separated
  std::string reason;  // "missing", "checksum does not match" ...
};

}  // namespace medium
