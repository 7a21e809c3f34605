// Sizes and room, for every result before any is written: the image's
// size and the media it fits, the folder's blocks, and the free room where
// each goes. A dry run says the image's size and refuses what the real run
// would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "medium/src/content/content.h"
#include "medium/src/plan/plan.h"

namespace medium {

struct Sizes {
  std::uint64_t image_bytes = 0;
  std::uint64_t folder_bytes = 0;
  // The media the image fits, smallest first: "CD (700 MB)".
  std::vector<std::string> fits;
};

// "Fits: CD (700 MB), ..."
std::string FitsLine(const Sizes& sizes);

// The run ends on any refusal.
Sizes SizeAndRoom(const Plan& plan, const Content& content);

}  // namespace medium
