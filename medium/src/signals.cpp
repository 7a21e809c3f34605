#include "medium/src/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace medium {
namespace {

volatile sig_atomic_t caught = 0;
volatile pid_t child_pid = 0;
std::function<void()>* cleanup_function = nullptr;

void OnSignal(int number) {
  if (caught != 0) {
    // A second signal while the first waits for a safe point (a read that
    // does not return): end now; the next run removes the temporaries.
    _exit(128 + number);
  }
  caught = number;
  if (child_pid > 0) ::kill(child_pid, SIGTERM);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restarted: reads and writes go on until the next safe point.
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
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
  RunCleanup();
  std::_Exit(128 + number);
}

void SetChild(pid_t child) { child_pid = child; }

SignalsHeld::SignalsHeld() {
  const sigset_t set = StopSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

SignalsHeld::~SignalsHeld() {
  const sigset_t set = StopSignals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace medium
