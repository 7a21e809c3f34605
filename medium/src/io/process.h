// Child processes (openssl, osslsigncode), started without a shell.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace medium {

struct ChildResult {
  // -1 if it could not be started; else its exit status, or 128 + the signal
  // that ended it.
  int status = -1;
  // Its standard output and error, together.
  std::string output;
  // It was still running when its time was up, and was killed.
  bool timed_out = false;
};

// Runs `argv` (found on PATH) with standard input from /dev/null. Each pair
// of `descriptors` makes our descriptor `.second` the child's `.first`. The
// child's environment is ours without INSTALAR_SIGN_PASSWORD. On a signal it
// is stopped and the program ends (StopIfSignalled). With `seconds` above
// 0, a child still running after that long is killed. `environment`
// ("NAME=value") is added to the child's.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<int, int>>& descriptors, int seconds = 0,
                     const std::vector<std::string>& environment = {});

// The last `count` lines of `text`, or the first ones with a negative count.
std::vector<std::string> Lines(const std::string& text, int count);

}  // namespace medium
