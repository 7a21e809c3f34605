// Sizes as the builder prints them.
#pragma once

#include <cstdint>
#include <string>

namespace medium {

// Every size the builder prints is in decimal units, as discs and disks
// are sold (1 kB is 1000 bytes, 1 GB 10^9), with one decimal: "110 B",
// "976.6 kB", "4.7 GB".

// A size, rounded up: never less than it is.
std::string HumanSize(std::uint64_t bytes);

// What a medium or a disk holds, rounded down: never more than it holds.
std::string HumanCapacity(std::uint64_t bytes);

}  // namespace medium
