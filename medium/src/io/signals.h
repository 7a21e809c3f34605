// Ctrl-C, SIGTERM and SIGHUP: taken by a thread of their own, which tells
// the program to stop at its next safe point (a progress report, a wait
// for a child) and, if it has not within half a second (a read that does
// not return), stops it itself. Either way this run's temporaries are
// removed and the program ends by that signal (its default action), well
// within a second: a shell sees 128 + the signal's number. A result
// already in place, this run's or an earlier one, is never removed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>

namespace medium {

// Before any other thread is started: the signals are then taken by the
// watching thread alone.
void InstallSignalHandlers();

// At a safe point: if a signal was caught, removes the temporaries and ends.
void StopIfSignalled();

// Called before the program ends on a signal or a failure: removes what this
// run made and has not yet put in place. Set by place.cpp.
void SetCleanup(std::function<void()> cleanup);
void RunCleanup();

// A running child process, killed if the program is stopped, until it is
// forgotten once waited for; several may run at once.
void AddChild(pid_t child);
void ForgetChild(pid_t child);

// The signals that stop the program, which a child gets back unblocked.
void StopSignals(sigset_t& set);

// Holds the stop back for a step that must not be cut in two (renames that
// put a result in place); it comes after it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace medium
