// Signing the launcher with osslsigncode (Authenticode, SHA-256) and
// checking the certificate's password with openssl first. The password
// reaches both through a pipe, /dev/fd/3, never a file or a command line;
// the signed launcher is written in a private temporary folder, unlinked as
// soon as it is open again, and read into memory.
#pragma once

#include <string>
#include <vector>

namespace medium {

struct SignRequest {
  std::string launcher;  // to sign, resolved
  std::string pfx;       // as given, for messages
  std::string pfx_path;  // resolved
  std::string password;
  std::string timestamp;  // RFC 3161 server or ""
  std::string ca;         // trusted roots or "" for the system's
};

struct Signed {
  // The lines of a failure, the first one saying what failed.
  std::vector<std::string> error;
  std::string bytes;
  // "Subject: ..." of the signature, as osslsigncode shows it.
  std::string subject;
};

Signed SignLauncher(const SignRequest& request);

}  // namespace medium
