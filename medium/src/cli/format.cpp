#include "medium/src/cli/format.h"

#include <array>
#include <cstdio>

namespace medium {

namespace {

// Decimal units, as discs and disks are sold. Worked in whole tenths of
// the unit, so that no binary fraction rounds a tenth the wrong way.
std::string Decimal(std::uint64_t bytes, bool up) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 6> kUnits = {"kB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  std::uint64_t tenth = 100;  // bytes in a tenth of the unit
  while (unit + 1 < kUnits.size() && bytes / tenth >= 10000) {
    tenth *= 1000;
    ++unit;
  }
  std::uint64_t tenths = bytes / tenth + (up && bytes % tenth != 0 ? 1 : 0);
  // Rounded up to 1000.0, it is 1.0 of the next unit.
  if (tenths >= 10000 && unit + 1 < kUnits.size()) {
    tenths = tenths / 1000 + (up && tenths % 1000 != 0 ? 1 : 0);
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), kUnits[unit]);
  return text.data();
}

}  // namespace

std::string HumanSize(std::uint64_t bytes) { return Decimal(bytes, true); }

std::string HumanCapacity(std::uint64_t bytes) { return Decimal(bytes, false); }

}  // namespace medium
