// Signing the launcher with osslsigncode (Authenticode, SHA-256): the key
// checked first (sign/key.h), the signature made, time-stamped by the
// first server that answers (sign/timestamp.h), then verified. The signed
// launcher is written in a private temporary folder, unlinked as soon as
// it is open again, and read into memory.
#pragma once

#include <string>
#include <vector>

#include "medium/src/cli/status.h"
#include "medium/src/sign/key.h"

namespace medium {

struct SignRequest {
  std::string launcher;  // to sign, resolved
  SigningKey key;
  std::string command;                  // a signing service's command, instead of the key
  std::vector<std::string> timestamps;  // RFC 3161 servers, in turn
  std::string ca;                       // trusted roots or "" for the system's
  // Check the key, its certificate and its secret; sign nothing, ask no
  // server.
  bool dry_run = false;
};

struct Signed {
  // The lines of a failure, the first one saying what failed, and its
  // status: a refusal, or a failure outside the job (no time-stamp server
  // answered).
  std::vector<std::string> error;
  Status status = kRefused;
  std::string bytes;
  // "Subject: ..." of the signature, as osslsigncode shows it.
  std::string subject;
  // The signer's certificate's last day, as osslsigncode shows it.
  std::string not_after;
  // The time stamp's time and its server; "" without one.
  std::string timestamp;
  std::string timestamp_server;
};

Signed SignLauncher(const SignRequest& request);

// What a verified signature says: its signer, the signer's certificate's
// end and the time stamp's time, from `osslsigncode verify`'s output.
void ReadVerified(const std::string& output, Signed& result);

}  // namespace medium
