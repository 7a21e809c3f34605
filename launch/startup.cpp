#include "launch/launch.h"

namespace launch {

std::string TrimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string InstallRoot(const std::string& program_directory) {
  std::string trimmed = TrimSpaces(program_directory);
  if (trimmed.empty() || trimmed.back() != '\\') return trimmed + '\\';
  return program_directory;
}

}  // namespace launch
