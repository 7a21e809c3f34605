// Every program on a medium judged as Windows will judge it when it is
// started (SmartScreen, Smart App Control): signed by whom, time-stamped or
// not, its certificate valid or expired; or unsigned, or changed after it
// was signed, or signed by a certificate the trusted roots do not vouch
// for. Programs are .exe, .msi and .dll files and any file whose header
// says it is a PE program; osslsigncode verifies each.
#pragma once

#include <string>
#include <vector>

#include "medium/src/content/content.h"
#include "medium/src/plan/plan.h"

namespace medium {

struct ProgramJudgement {
  std::string path;  // on the medium
  // "signed", "unsigned", "tampered" (changed after signing), "expired"
  // (its certificate ended and no time stamp holds it), "untrusted" (a
  // chain the roots do not vouch for), "unreadable" (no program
  // osslsigncode reads).
  std::string state;
  std::string signer;     // "/CN=..." when signed
  std::string not_after;  // the signer's certificate's end
  bool certificate_expired = false;
  std::string timestamp;  // the time stamp's time, or ""
  std::string reason;     // why untrusted
  bool Trusted() const { return state == "signed"; }
};

// Whether a file is a program: by its name, or by its first bytes (a PE
// header at the offset its DOS header gives).
bool IsProgram(const std::string& path, const std::string& head);

// `fd` open on the program's bytes; `ca` the trusted roots, or "" for the
// system's. `offline`: no revocation list fetched from the certificates'
// distribution points, where osslsigncode would (2.9 does, 2.5 never).
ProgramJudgement JudgeProgram(const std::string& path, int fd, const std::string& ca, bool offline = false);

// Every program in `content`, by its path.
std::vector<ProgramJudgement> JudgePrograms(const Content& content, const std::string& ca, bool offline);

// Every program in the folder `root` (a stick, a mounted disc), by its
// path there; links are not followed.
std::vector<ProgramJudgement> JudgeFolder(const std::string& root, const std::string& ca);

// Every program in the image or on the disc at `image`, by its path
// there, each copied into memory to be judged, several at a time (no more
// than 64 MiB of copies held, or one larger alone). "" or why the image could
// not be read, to `error`.
std::vector<ProgramJudgement> JudgeImage(const std::string& image, const std::string& ca, std::string& error);

// A heading and one line for each, as the build and --check print them.
std::vector<std::string> ProgramTable(const std::vector<ProgramJudgement>& programs);

// The step of the build: every program on the medium judged against the
// plan's roots and told (a dry run asks no server); with --require-signed, one Windows would not
// trust ends the run, refused, before anything is written.
std::vector<ProgramJudgement> JudgeMediumPrograms(const Plan& plan, const Content& content);

}  // namespace medium
