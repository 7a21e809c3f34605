// Failure numbers shared by every host, so that the same fault reads the same
// on Linux and on Windows. 53 (file not found) is the one the launcher itself
// tells apart; the others only choose the description shown under
// "Se ha producido un error: ".
#pragma once

#include <string>

#include "host/host.h"

namespace host::failure {

// The path names no file: it is missing, a folder on the way is missing, or
// it names a folder rather than a file.
inline constexpr int kFileNotFound = 53;
// The file exists but may not be run by this user.
inline constexpr int kPermissionDenied = 70;
// The file exists but is not a program this system can run.
inline constexpr int kNotAProgram = 75;
// The user declined the system's request for permission to run it.
inline constexpr int kDeclined = 71;
// Anything else the system refused; the description carries its own code.
inline constexpr int kSystem = 51;

Failure FileNotFound();
Failure PermissionDenied();
Failure NotAProgram();
Failure Declined();
// `detail` is a short Spanish phrase for the cause, `code` the system's own
// error number, kept so that a support call can name it.
Failure System(const std::string& detail, long code);

}  // namespace host::failure
