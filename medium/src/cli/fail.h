// How a run ends when it cannot go on: the cleanup first, then every line
// on stderr, then the status a script acts on.
#pragma once

#include <string>
#include <vector>

#include "medium/src/cli/status.h"

namespace medium {

[[noreturn]] void Fail(Status status, const std::vector<std::string>& lines);
[[noreturn]] void Fail(Status status, const std::string& line);

// What is refused before anything is written, told together: one run
// names every problem.
class Refusals {
 public:
  void Add(const std::string& line) { lines_.push_back(line); }
  void Add(const std::vector<std::string>& lines) { lines_.insert(lines_.end(), lines.begin(), lines.end()); }
  bool empty() const { return lines_.empty(); }
  void FailIfAny() const {
    if (!lines_.empty()) Fail(kRefused, lines_);
  }

 private:
  std::vector<std::string> lines_;
};

// The lines of a refusal: a heading, then each of `items` indented.
std::vector<std::string> Listed(const std::string& heading, const std::vector<std::string>& items,
                                const std::string& indent = "  ");

}  // namespace medium
