// Ctrl-C, SIGTERM and SIGHUP: caught, then acted on at the next safe point
// (a progress report, a wait for a child), where this run's temporaries are
// removed and the program ends with 128 + the signal's number. A result
// already in place, this run's or an earlier one, is never removed.
#pragma once

#include <sys/types.h>

#include <functional>

namespace medium {

void InstallSignalHandlers();

// At a safe point: if a signal was caught, removes the temporaries and ends.
void StopIfSignalled();

// Called before the program ends on a signal or a failure: removes what this
// run made and has not yet put in place. Set by place.cpp.
void SetCleanup(std::function<void()> cleanup);
void RunCleanup();

// A running child process, killed if the program is stopped; 0 for none.
void SetChild(pid_t child);

// Holds the signals back for a step that must not be cut in two (renames
// that put a result in place); they are acted on after it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace medium
