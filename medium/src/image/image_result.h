// The disc image as a result: written under a temporary name beside its
// target, read back past the page cache and compared with the hashes taken
// as it was written, then put in place with its checksum beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "medium/src/content/content.h"
#include "medium/src/image/image_plan.h"
#include "medium/src/result/result.h"

namespace medium {

// `target` is where the image goes (a link there is replaced, never written
// through), `shown` its name as given, `bytes` its size as foreseen, `fits`
// the line saying which media it fits, told with the rest once it is made.
// `earlier` says what it may replace.
std::unique_ptr<Result> NewImageResult(const Content& content, const std::filesystem::path& target,
                                       const std::string& shown, std::uint64_t bytes, std::string fits,
                                       const ImagePlan& earlier);

}  // namespace medium
