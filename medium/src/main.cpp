// The medium builder: `bash medium/build.sh` builds this program and hands
// it its arguments. It checks everything before writing anything, writes
// each result under a temporary name beside its target, reads it back and
// compares it with the sources, and only then puts it in place.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "medium/src/check/modes.h"
#include "medium/src/cli/fail.h"
#include "medium/src/cli/options.h"
#include "medium/src/cli/status.h"
#include "medium/src/content/medium.h"
#include "medium/src/content/names.h"
#include "medium/src/io/io.h"
#include "medium/src/io/place.h"
#include "medium/src/io/signals.h"
#include "medium/src/plan/plan.h"
#include "medium/src/plan/room.h"
#include "medium/src/result/make.h"
#include "medium/src/sign/programs.h"
#include "medium/src/summary/summary.h"

using namespace medium;

namespace {

// Making a medium: the plan (what is asked, the setups read, the inputs
// and targets resolved and protected), the medium's content and its
// programs judged, sizes and room, then each result written, checked and
// put in place, and told in the summary when one is asked for.
int RunMake(const Options& o, const Refusals& refusals) {
  const Plan plan = MakePlan(o, refusals);
  Signed signature;
  const Content content = MakeMedium(plan, &signature);
  const auto programs = JudgeMediumPrograms(plan, content);
  const Sizes sizes = SizeAndRoom(plan, content);
  if (plan.asked.dry_run) return kOk;
  const auto made = MakeResults(plan, content, sizes);
  if (!plan.summary.empty()) WriteRunSummary(plan, content, sizes, made, programs, signature);
  StopIfSignalled();
  return kOk;
}

// Checking a medium made earlier, in the mode its kind asks for.
int RunCheck(const Options& o) {
  struct stat s = {};
  if (::stat(o.check.c_str(), &s) != 0) Fail(kRefused, "there is nothing to check at " + Printable(o.check));
  if (S_ISDIR(s.st_mode)) return o.setups.empty() ? CheckFolderByList(o) : CheckFolderBySetups(o);
  if (!S_ISREG(s.st_mode) && !S_ISBLK(s.st_mode))
    Fail(kRefused, Printable(o.check) + " is neither an image, a disc nor a folder");
  if (!o.setups.empty()) {
    Fail(kRefused,
         "--setups compares a folder (a stick) with the setups; an image or a disc is checked by "
         "its own checksums: leave --setups out");
  }
  return CheckImageOrDisc(o, S_ISREG(s.st_mode) ? static_cast<std::uint64_t>(s.st_size) : 0);
}

// What a check would not use is refused, never ignored; all of it told.
void RefuseMakingOptions(const Options& o, Refusals& refusals) {
  if (!o.out.empty() || !o.folder.empty() || !o.sign.empty() || !o.sign_command.empty() ||
      !o.certificate.empty() || !o.pkcs11_module.empty() || !o.password_file.empty() ||
      !o.timestamps.empty() || o.dry_run || o.force || o.discard_changes || o.allow_missing ||
      o.require_signed || !o.summary.empty()) {
    refusals.Add(
        "--check TARGET checks a medium made earlier; it goes without --out, --folder, --sign, "
        "--sign-command, --certificate, --pkcs11-module, --password-file, --timestamp, --dry-run, --force, "
        "--discard-changes, --allow-missing, --require-signed and --summary");
  }
  // The roots its programs are judged by.
  if (!o.ca.empty() && !IsReadableFile(o.ca))
    refusals.Add("the trusted roots file " + Printable(o.ca) + " cannot be read");
  if (!o.launcher.empty() && o.setups.empty())
    refusals.Add("--launcher goes with --setups: a check without them goes by the medium's own list");
  if (o.label_given && o.setups.empty())
    refusals.Add("--label goes with --setups: a check without them goes by the medium's own list");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  InstallSignalHandlers();
  SetCleanup(RemoveLiveTemporariesAtEnd);

  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Refusals refusals;
  refusals.Add(parsed.errors);
  if (parsed.options.version) {
    refusals.FailIfAny();
    std::printf("%s\n", kVersion);
    return 0;
  }
  const Options& o = parsed.options;
  if (!o.check.empty()) {
    RefuseMakingOptions(o, refusals);
    refusals.FailIfAny();
    return RunCheck(o);
  }
  return RunMake(o, refusals);
}
