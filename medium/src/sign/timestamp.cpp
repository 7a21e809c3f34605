#include "medium/src/sign/timestamp.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "medium/src/io/process.h"

namespace medium {
namespace {

// Long enough for a busy server across the world, short enough that a
// release script learns of one that hangs.
constexpr int kWaitSeconds = 30;
constexpr int kAttempts = 2;

}  // namespace

std::string ServerAnswer(const std::string& output) {
  // osslsigncode 2.5 (on libcurl) says it in words of its own.
  for (const auto& line : Lines(output, 1000)) {
    const auto curl = line.find("CURL failure: ");
    if (curl != std::string::npos) {
      const std::string said = line.substr(curl + 14);
      const auto url = said.find(" http");
      return said.substr(0, url);
    }
    const auto status = line.find("HTTP status ");
    if (status != std::string::npos) return "HTTP " + line.substr(status + 12);
  }
  // 2.9's are OpenSSL's error lines: ...:error:CODE:LIBRARY:FUNCTION:REASON:FILE:LINE:DATA
  std::string reason;
  for (const auto& line : Lines(output, 1000)) {
    const auto error = line.find(":error:");
    if (error == std::string::npos) continue;
    std::vector<std::string> fields;
    std::size_t from = error + 7;
    for (int i = 0; i < 7 && from <= line.size(); ++i) {
      const auto to = i < 6 ? line.find(':', from) : std::string::npos;
      fields.push_back(line.substr(from, to == std::string::npos ? std::string::npos : to - from));
      if (to == std::string::npos) break;
      from = to + 1;
    }
    if (fields.size() < 4) continue;
    // An HTTP status: "code=503, reason=busy".
    if (fields.size() == 7 && fields[6].starts_with("code=")) {
      std::string data = fields[6];
      const auto comma = data.find(", reason=");
      return "HTTP " + data.substr(5, comma == std::string::npos ? std::string::npos : comma - 5) +
             (comma == std::string::npos ? "" : " " + data.substr(comma + 9));
    }
    if (reason.empty()) reason = fields[3];
  }
  if (!reason.empty()) return reason;
  // Without an error line of OpenSSL's, osslsigncode's own last word.
  for (const auto& line : Lines(output, 1000)) {
    if (line.find("timestamping failed") != std::string::npos || line.find("failure") != std::string::npos)
      reason = line;
  }
  return reason.empty() ? "no time stamp, and no reason given" : reason;
}

Stamped AddTimestamp(const std::string& in, const std::string& out, const std::vector<std::string>& servers) {
  Stamped stamped;
  for (const auto& server : servers) {
    std::string answers;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      ::unlink(out.c_str());
      const ChildResult added =
          RunChild({"osslsigncode", "add", "-ts", server, "-in", in, "-out", out}, {}, kWaitSeconds);
      if (added.status == 0 && !added.timed_out) {
        stamped.server = server;
        return stamped;
      }
      const std::string answer = added.timed_out ? "no answer within " + std::to_string(kWaitSeconds) + " s"
                                                 : ServerAnswer(added.output);
      answers += (attempt == 1 ? "" : "; then ") + answer;
      // A server that is busy may answer a moment later.
      if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    stamped.answers.push_back(server + ": " + answers);
  }
  ::unlink(out.c_str());
  return stamped;
}

}  // namespace medium
