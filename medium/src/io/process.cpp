#include "medium/src/io/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "medium/src/io/signals.h"

extern char** environ;

namespace medium {
namespace {

// Ours without the signing password: a child never sees it there. The
// variables `added` come first: a name found twice is read at its first.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& added) {
  std::vector<char*> environment;
  for (const auto& variable : added) environment.push_back(const_cast<char*>(variable.c_str()));
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "INSTALAR_SIGN_PASSWORD=", 23) != 0) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  return environment;
}

// What the child writes, until it closes its end or, with `seconds`
// above 0, that long has passed (`timed_out` then set).
std::string ReadToEnd(int fd, int seconds, bool& timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string text;
  char buffer[4096];
  for (;;) {
    if (seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready = {fd, POLLIN, 0};
      const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        timed_out = true;
        break;
      }
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<int, int>>& descriptors, int seconds,
                     const std::vector<std::string>& added) {
  ChildResult result;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    result.output = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  for (const auto& [child_fd, our_fd] : descriptors)
    posix_spawn_file_actions_adddup2(&actions, our_fd, child_fd);

  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> environment = ChildEnvironment(added);

  // The child gets the stop signals back, unblocked and at their defaults:
  // here only the watching thread takes them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stop_signals, none;
  StopSignals(stop_signals);
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stop_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    result.output = argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  AddChild(pid);
  result.output += ReadToEnd(output[0], seconds, result.timed_out);
  if (result.timed_out) ::kill(pid, SIGKILL);
  ::close(output[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ForgetChild(pid);
  StopIfSignalled();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> Lines(const std::string& text, int count) {
  std::vector<std::string> all;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) all.push_back(line);
  }
  if (count >= 0) {
    if (all.size() > static_cast<std::size_t>(count)) all.erase(all.begin(), all.end() - count);
  } else if (all.size() > static_cast<std::size_t>(-count)) {
    all.resize(static_cast<std::size_t>(-count));
  }
  return all;
}

}  // namespace medium
