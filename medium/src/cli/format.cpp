#include "medium/src/cli/format.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace medium {

std::string HumanSize(std::uint64_t bytes) {
  static constexpr std::array<const char*, 7> kUnits = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  long double value = static_cast<long double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  // Rounded up to a tenth; a value that becomes 1024 moves to the next unit.
  value = std::ceil(value * 10) / 10;
  if (value >= 1024 && unit + 1 < kUnits.size()) {
    value = std::ceil(value / 1024 * 10) / 10;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1Lf%s", value, kUnits[unit]);
  return text.data();
}

}  // namespace medium
