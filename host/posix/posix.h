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

// The composed text with every "\" turned into "/".
std::string NativePath(const std::string& composed);

// Starts the file at the composed `path` directly (no shell), in a session of
// its own so that it outlives the launcher and its terminal, and returns
// without waiting. The task number is the new process's id; it is the
// caller's child, and the caller reaps it when it ends (see Reap). A
// window mode cannot be asked of another program's window on Linux, so there
// is none.
LaunchResult Launch(const std::string& path);

// A descriptor that becomes readable when child `pid` ends, or -1 where the
// kernel has none (before Linux 5.3). Then Reap(pid) collects its status,
// so that no zombie is left behind.
int ExitDescriptor(pid_t pid);
void Reap(pid_t pid);

// The shared failure for an errno value from starting a program.
Failure FailureFromErrno(int error);

}  // namespace host::posix
