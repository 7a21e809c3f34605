#include "medium/src/io/progress.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "medium/src/io/signals.h"

namespace medium {

namespace {

// A step shorter than this tells nothing: a small medium would otherwise
// print a line for each tenth of steps of a few milliseconds.
constexpr auto kQuietFor = std::chrono::seconds(1);

}  // namespace

Progress::Progress(std::string what, std::uint64_t total)
    : what_(std::move(what)),
      total_(total),
      terminal_(::isatty(2) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

std::string Progress::Line(std::uint64_t shown, std::uint64_t done) const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double percent =
      total_ == 0 ? 100.0 : 100.0 * static_cast<double>(shown) / static_cast<double>(total_);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::array<char, 160> text{};
  if (rate > 0 && done < total_) {
    const auto left = static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5);
    std::snprintf(text.data(), text.size(), "%s: %3.0f%%, %.1f MB/s, %ld:%02ld left", what_.c_str(), percent,
                  rate / 1e6, left / 60, left % 60);
  } else {
    std::snprintf(text.data(), text.size(), "%s: %3.0f%%, %.1f MB/s", what_.c_str(), percent, rate / 1e6);
  }
  return text.data();
}

void Progress::Update(std::uint64_t done) {
  StopIfSignalled();
  // A total not known beforehand: only the end is told.
  if (finished_ || total_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kQuietFor) return;
  if (terminal_) {
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "\r%s\033[K", Line(done, done).c_str());
  } else {
    // Each tenth on a line of its own, however far one step went.
    const int tenths = total_ == 0 ? 10 : static_cast<int>(done * 10 / total_);
    if (tenths <= tenths_told_) return;
    while (tenths_told_ < std::min(tenths, 9)) {
      ++tenths_told_;
      std::fprintf(stderr, "%s\n",
                   Line(total_ / 10 * static_cast<std::uint64_t>(tenths_told_), done).c_str());
    }
  }
  std::fflush(stderr);
}

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  if (total_ == 0) total_ = total;
  Update(done);
}

void Progress::Finish() {
  if (finished_) return;
  if (std::chrono::steady_clock::now() - start_ < kQuietFor) {
    finished_ = true;
    return;
  }
  // Off a terminal, the tenths a step passed before it had lasted a second.
  if (!terminal_) Update(total_);
  finished_ = true;
  std::fflush(stdout);
  std::fprintf(stderr, terminal_ ? "\r%s\033[K\n" : "%s\n", Line(total_, total_).c_str());
  std::fflush(stderr);
}

}  // namespace medium
