#include <string>
#include <vector>

#include "medium/src/check/modes.h"
#include "medium/src/check/verdict.h"
#include "medium/src/cli/fail.h"
#include "medium/src/content/names.h"
#include "medium/src/image/image.h"
#include "medium/src/io/progress.h"

namespace medium {

int CheckImageOrDisc(const Options& o, std::uint64_t size) {
  Progress progress("Checking", size);
  const CheckResult result =
      CheckImage(o.check, nullptr, nullptr,
                 [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); });
  progress.Finish();
  if (!result.error.empty()) {
    // A damaged session names the files it holds that are damaged too.
    std::vector<std::string> lines = {result.error.find(o.check) != std::string::npos
                                          ? result.error
                                          : Printable(o.check) + ": " + result.error};
    for (const auto& line : DamageLines(result.damaged)) lines.push_back(line);
    Fail(result.read_failed ? kFailed : kDamaged, lines);
  }
  if (result.read_failed) Fail(kFailed, Printable(o.check) + " could not be read whole");
  return Verdict(o.check, result.damaged);
}

}  // namespace medium
