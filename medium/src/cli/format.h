// Sizes as the builder prints them.
#pragma once

#include <cstdint>
#include <string>

namespace medium {

// Binary units with one decimal, rounded up: "976.6KB", "4.7GB", "110.0B".
std::string HumanSize(std::uint64_t bytes);

}  // namespace medium
