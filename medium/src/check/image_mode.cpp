#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "medium/src/check/modes.h"
#include "medium/src/check/verdict.h"
#include "medium/src/cli/fail.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/image/image.h"
#include "medium/src/image/marks.h"
#include "medium/src/io/io.h"
#include "medium/src/io/progress.h"
#include "medium/src/plan/plan.h"
#include "medium/src/sign/programs.h"

namespace medium {

namespace {

// A file or a disc with no ISO 9660 volume, and no checksum beside it that
// would say it was an image, is no medium at all: refused, as a target that
// is neither image nor folder. One that cannot be read is told by the
// check.
void RefuseIfNoMedium(const Options& o) {
  Fd fd(::open(o.check.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return;
  std::string error;
  struct stat s = {};
  if (KindOfImage(fd.fd, error) != ImageKind::kNone || !error.empty()) return;
  if (::fstat(fd.fd, &s) == 0 && S_ISREG(s.st_mode) && ::lstat(SidecarName(o.check).c_str(), &s) == 0) return;
  Fail(kRefused, Printable(o.check) + " is no medium: it holds no ISO 9660 image");
}

// The programs of a medium as judged, or why they could not be.
struct Judged {
  std::vector<ProgramJudgement> programs;
  std::string error;
};

}  // namespace

int CheckImageOrDisc(const Options& o, std::uint64_t size) {
  RefuseIfNoMedium(o);
  // Every program on it as Windows will judge it, beside the check of its
  // bytes: the judging waits on a child for each program, the check on the
  // disk and the cores.
  const Given roots = Take(o.ca);
  auto judging = std::async(std::launch::async, [&] {
    Judged judged;
    judged.programs = JudgeImage(o.check, roots.empty() ? "" : roots.place.string(), judged.error);
    return judged;
  });
  Progress progress("Checking", size);
  const CheckResult result =
      CheckImage(o.check, nullptr, nullptr,
                 [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); });
  progress.Finish();
  // Before any verdict: the run must not end with it still running.
  const Judged judged = judging.get();
  if (!result.error.empty()) {
    // A damaged session names the files it holds that are damaged too.
    std::vector<std::string> lines = {result.error.find(o.check) != std::string::npos
                                          ? result.error
                                          : Printable(o.check) + ": " + result.error};
    for (const auto& line : DamageLines(result.damaged)) lines.push_back(line);
    Fail(result.read_failed ? kFailed : kDamaged, lines);
  }
  if (result.read_failed) Fail(kFailed, Printable(o.check) + " could not be read whole");
  if (!judged.error.empty()) Fail(kFailed, Printable(o.check) + ": " + judged.error);
  for (const auto& line : ProgramTable(judged.programs)) std::printf("%s\n", Shown(line).c_str());
  return Verdict(o.check, result.damaged);
}

}  // namespace medium
