#include "medium/src/io/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace medium {
namespace {

std::atomic<int> caught{0};
// The children running now, each killed if the program is stopped.
std::mutex& ChildrenMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<pid_t>& Children() {
  static std::vector<pid_t> children;
  return children;
}

void KillChildren(int number) {
  std::lock_guard lock(ChildrenMutex());
  for (const pid_t child : Children()) ::kill(child, number);
}
std::function<void()>* cleanup_function = nullptr;
// Taken by whoever ends the run, and never given back; held by the main
// thread for a step that must not be cut.
std::recursive_mutex& StopMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Ends by the signal itself, its default action restored and unblocked, so
// that a parent sees how the program ended (the shell's 128 + N).
[[noreturn]] void Stop(int number) {
  RunCleanup();
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  std::_Exit(128 + number);
}

void Watch() {
  sigset_t set;
  StopSignals(set);
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    caught = number;
    KillChildren(SIGTERM);
    // The main thread's turn first, where it stops cleanly; a second
    // signal does not wait.
    const timespec grace{0, 500000000};
    while (sigtimedwait(&set, nullptr, &grace) < 0 && errno == EINTR) {
    }
    KillChildren(SIGKILL);
    StopMutex().lock();
    Stop(number);
  }
}

}  // namespace

void StopSignals(sigset_t& set) {
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
}

void InstallSignalHandlers() {
  sigset_t set;
  StopSignals(set);
  // Blocked here before any thread is made, so in every thread: only the
  // watcher takes them.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(Watch).detach();
  // A closed pipe to a child is an error to report, not a death.
  ::signal(SIGPIPE, SIG_IGN);
}

void SetCleanup(std::function<void()> cleanup) {
  delete cleanup_function;
  cleanup_function = new std::function<void()>(std::move(cleanup));
}

void RunCleanup() {
  if (cleanup_function != nullptr && *cleanup_function) (*cleanup_function)();
}

void StopIfSignalled() {
  const int number = caught;
  if (number == 0) return;
  StopMutex().lock();
  Stop(number);
}

void AddChild(pid_t child) {
  std::lock_guard lock(ChildrenMutex());
  Children().push_back(child);
}

void ForgetChild(pid_t child) {
  std::lock_guard lock(ChildrenMutex());
  std::erase(Children(), child);
}

SignalsHeld::SignalsHeld() { StopMutex().lock(); }

SignalsHeld::~SignalsHeld() {
  StopMutex().unlock();
  StopIfSignalled();
}

}  // namespace medium
