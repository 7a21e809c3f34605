#include "medium/src/check/verdict.h"

#include <algorithm>
#include <cstdio>

#include "medium/src/cli/fail.h"
#include "medium/src/content/names.h"

namespace medium {

std::vector<std::string> DamageLines(const std::vector<Damage>& damaged) {
  std::vector<std::string> lines;
  // The image as a whole has no path.
  for (const auto& damage : damaged)
    lines.push_back("  " + (damage.path.empty() ? "" : Printable(damage.path) + ": ") + damage.reason);
  return lines;
}

int Verdict(const std::string& target, std::vector<Damage> damaged) {
  if (damaged.empty()) {
    std::printf("%s: ok\n", Shown(Printable(target)).c_str());
    return kOk;
  }
  // One line for each path, with every reason found for it.
  std::sort(damaged.begin(), damaged.end(), [](const Damage& a, const Damage& b) { return a.path < b.path; });
  std::vector<Damage> merged;
  for (auto& damage : damaged) {
    if (!merged.empty() && !damage.path.empty() && merged.back().path == damage.path) {
      if (("; " + merged.back().reason + "; ").find("; " + damage.reason + "; ") == std::string::npos)
        merged.back().reason += "; " + damage.reason;
      continue;
    }
    merged.push_back(std::move(damage));
  }
  std::vector<std::string> lines = {Printable(target) + " is damaged:"};
  for (const auto& line : DamageLines(merged)) lines.push_back(line);
  Fail(kDamaged, lines);
}

}  // namespace medium
