// How far a long step has come, on standard error, once it has lasted a
// second. On a terminal one line that updates: percent, MB/s and time left;
// otherwise a plain line at each tenth. Each report is also a safe point where a caught signal is acted on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace medium {

class Progress {
 public:
  Progress(std::string what, std::uint64_t total);
  // `done` bytes of `total`.
  void Update(std::uint64_t done);
  // The same, with the total as the step now knows it (a disc's size, once
  // it is opened), kept if none was known before.
  void Update(std::uint64_t done, std::uint64_t total);
  void Finish();

 private:
  std::string what_;
  std::uint64_t total_;
  bool terminal_;
  bool finished_ = false;
  int tenths_told_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  // The line for `shown` bytes, with the rate and time left of `done`.
  std::string Line(std::uint64_t shown, std::uint64_t done) const;
};

}  // namespace medium
