#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/posix/posix.h"

namespace host::posix {
namespace {

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) break;
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);  // the link may be longer than PATH_MAX
  }
  // Without /proc, fall back to the file name the kernel executed. It is
  // resolved now, at start-up, while the working directory is still the one
  // it was executed from.
  const auto* executed = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (executed == nullptr) return {};
  std::unique_ptr<char, decltype(&free)> resolved(realpath(executed, nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::string ProgramDirectory() {
  const std::string path = ExecutablePath();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace host::posix
