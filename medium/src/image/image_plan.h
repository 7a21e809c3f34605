// What replacing an existing image would do, judged when the run is
// planned: with --force, an image is replaced only when this command wrote
// it (the marks in its volume descriptor) and it is as written (its
// checksum beside it, when there, naming it and matching it), and its
// checksum file only when it holds nothing but that. What was proven is
// kept, so that the very files proven are the ones replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "medium/src/folder/seen.h"

namespace medium {

struct ImagePlan {
  // The earlier image and its checksum, as they were proven; none when
  // there was none.
  std::optional<Identity> image, sidecar;
  // Why they may not be replaced, a line each.
  std::vector<std::string> refusals;
};

// `image` resolved (a link at its name kept), `shown` as given.
ImagePlan PlanImage(const std::filesystem::path& image, const std::string& shown);

// Puts `from` in `dir` in place as `to`: over the earlier one only when it
// is still the file `proven` (swapped with it at once, and swapped back if
// not), never over one that appeared meanwhile. The earlier file is then
// at `from`. "" or what failed.
std::string ReplaceProven(int dir, const std::string& from, const std::string& to,
                          const std::optional<Identity>& proven, const std::string& shown);

}  // namespace medium
