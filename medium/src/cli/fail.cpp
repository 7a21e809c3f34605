#include "medium/src/cli/fail.h"

#include <cstdio>
#include <cstdlib>

#include "medium/src/content/names.h"
#include "medium/src/io/signals.h"

namespace medium {

void Fail(Status status, const std::vector<std::string>& lines) {
  RunCleanup();
  std::fflush(stdout);
  for (const auto& line : lines) std::fprintf(stderr, "medium: %s\n", Shown(line).c_str());
  std::exit(status);
}

void Fail(Status status, const std::string& line) { Fail(status, std::vector<std::string>{line}); }

std::vector<std::string> Listed(const std::string& heading, const std::vector<std::string>& items,
                                const std::string& indent) {
  std::vector<std::string> lines = {heading};
  for (const auto& item : items) lines.push_back(indent + item);
  return lines;
}

}  // namespace medium
