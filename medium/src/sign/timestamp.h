// An RFC 3161 time stamp added to a signature made without one, from the
// first of the servers given that answers: each is asked twice at most,
// each time for a bounded while. A signature is made once, on the token
// too; only the time stamp is asked for again.
#pragma once

#include <string>
#include <vector>

namespace medium {

struct Stamped {
  // The server that gave the time stamp, or "" when none did.
  std::string server;
  // When none did: each server and what it answered, one line each.
  std::vector<std::string> answers;
};

// `in` signed, `out` the same with a time stamp (written by osslsigncode;
// it must not exist yet).
Stamped AddTimestamp(const std::string& in, const std::string& out, const std::vector<std::string>& servers);

// What osslsigncode's output says a time-stamp server answered, in a few
// words: "HTTP 503 busy", "Connection refused", "no answer within 30 s".
std::string ServerAnswer(const std::string& output);

}  // namespace medium
