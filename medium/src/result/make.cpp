#include "medium/src/result/make.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "medium/src/cli/fail.h"
#include "medium/src/content/names.h"
#include "medium/src/folder/folder.h"
#include "medium/src/image/image_result.h"
#include "medium/src/result/result.h"

namespace medium {

std::vector<Result::Facts> MakeResults(const Plan& plan, const Content& content, const Sizes& sizes) {
  const Options& o = plan.asked;
  std::vector<std::unique_ptr<Result>> results;
  if (plan.image_at)
    results.push_back(
        NewImageResult(content, *plan.image_at, o.out, sizes.image_bytes, FitsLine(sizes), plan.image_plan));
  if (plan.folder_at)
    results.push_back(NewFolderResult(content, *plan.folder_at, o.folder, plan.folder_plan));
  for (const auto& result : results) {
    const auto failed = Make(*result);
    if (!failed.empty()) Fail(kFailed, failed);
    for (const auto& line : result->Summary()) std::printf("%s\n", Shown(line).c_str());
  }
  std::vector<Result::Facts> made;
  for (const auto& result : results) made.push_back(result->Written());
  return made;
}

}  // namespace medium
