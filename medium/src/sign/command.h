// A signing service's own command, for services that offer no PKCS#11
// module: given the unsigned launcher and the path for the signed one, it
// signs as it will. Nothing it returns is taken on trust: the signature
// must verify, and with it removed the file must be the launcher given,
// byte for byte.
#pragma once

#include <string>
#include <vector>

namespace medium {

struct CommandSigned {
  std::vector<std::string> error;
  // The command itself failed, or wrote nothing: a failure outside the
  // job, as a time-stamp server's is. Else what it wrote is refused.
  bool failed = false;
};

// Runs `command` (a program, found on PATH if it holds no "/") with
// `unsigned_copy` and `out`; then checks that `out`, its signature
// removed into `removed`, is `launcher` byte for byte.
CommandSigned SignWithCommand(const std::string& command, const std::string& launcher,
                              const std::string& unsigned_copy, const std::string& out,
                              const std::string& removed);

// What is wrong with --sign-command as given, before anything is run.
std::vector<std::string> CheckSignCommand(const std::string& command);

}  // namespace medium
