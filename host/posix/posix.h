// Host services that Linux provides without a window system: the program
// directory and process start. The Qt backend builds on these.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/host.h"

namespace host::posix {

// The directory of the running executable, read from the kernel rather than
// from argv[0] or the working directory, which the caller controls.
// Symbolic links are resolved. "/" for a program in the root directory.
std::string ProgramDirectory();

// The native path for a composed text: every "\" becomes "/", except in a
// leading `program_directory` (with or without its trailing spaces), which
// is a native path already and is kept byte for byte, since "\" is an
// ordinary character in a Linux file name.
std::string NativePath(const std::string& composed, const std::string& program_directory = {});

// Starts the file at the composed `path` directly (no shell), in a session of
// its own so that it outlives the launcher and its terminal, and returns
// without waiting. It starts in its own folder, with /dev/null as standard
// input; standard output and error are the launcher's. The task number is
// the new process's id; it is the caller's child, and the caller reaps it
// when it ends (see ExitDescriptor). A window mode cannot be asked of
// another program's window on Linux, so there is none.
LaunchResult Launch(const std::string& path, const std::string& program_directory = {});

// A descriptor that becomes readable when child `pid` ends, or -1 where the
// kernel gives none (before Linux 5.3, or a sandbox that forbids it). Then
// ChildEndedDescriptor serves instead.
int ExitDescriptor(pid_t pid);
// Collects child `pid`'s status if it has ended; true once it is gone.
bool Reap(pid_t pid);

// A descriptor shared by all children that becomes readable when any child
// of this process may have ended (SIGCHLD). Read it empty with
// DrainChildEnded, then Reap each child still waited for. Set up on the
// first call; -1 if that fails.
int ChildEndedDescriptor();
void DrainChildEnded();

// The shared failure for an errno value from starting a program.
Failure FailureFromErrno(int error);

}  // namespace host::posix
