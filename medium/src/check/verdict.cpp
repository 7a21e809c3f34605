#include "medium/src/check/verdict.h"

#include <algorithm>
#include <cstdio>

#include "medium/src/cli/fail.h"
#include "medium/src/content/names.h"

namespace medium {

namespace {

// A reason about one line of a list: "line N: ...".
bool IsLineReason(const std::string& reason) {
  return reason.starts_with("line ") && reason.size() > 5 && reason[5] >= '0' && reason[5] <= '9';
}

// No more lines of a list are told one by one; the rest are counted.
constexpr std::size_t kLinesTold = 20;

}  // namespace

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
  // One line for each path, with every reason found for it; a list's wrong
  // lines each on a line of their own, in the order of the lines, as they
  // were found.
  std::stable_sort(damaged.begin(), damaged.end(),
                   [](const Damage& a, const Damage& b) { return a.path < b.path; });
  std::vector<Damage> merged;
  std::string path_now, last_line;
  std::size_t lines_told = 0, lines_more = 0;
  const auto count_the_rest = [&] {
    if (lines_more > 0)
      merged.push_back(
          {path_now, "and " + std::to_string(lines_more) + " more wrong lines, up to " + last_line});
    lines_told = lines_more = 0;
  };
  for (auto& damage : damaged) {
    if (damage.path != path_now) {
      count_the_rest();
      path_now = damage.path;
    }
    if (IsLineReason(damage.reason)) {
      if (lines_told++ < kLinesTold) {
        merged.push_back(std::move(damage));
      } else {
        ++lines_more;
        last_line = damage.reason.substr(0, damage.reason.find(':'));
      }
      continue;
    }
    if (!merged.empty() && !damage.path.empty() && merged.back().path == damage.path &&
        !IsLineReason(merged.back().reason)) {
      if (("; " + merged.back().reason + "; ").find("; " + damage.reason + "; ") == std::string::npos)
        merged.back().reason += "; " + damage.reason;
      continue;
    }
    merged.push_back(std::move(damage));
  }
  count_the_rest();
  std::vector<std::string> lines = {Printable(target) + " is damaged:"};
  for (const auto& line : DamageLines(merged)) lines.push_back(line);
  Fail(kDamaged, lines);
}

}  // namespace medium
