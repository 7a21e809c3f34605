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
#include "medium/src/io/place.h"
#include "medium/src/io/signals.h"
#include "medium/src/plan/plan.h"
#include "medium/src/plan/room.h"
#include "medium/src/result/make.h"

using namespace medium;

namespace {

// Making a medium: the plan (what is asked, the setups read, the inputs
// and targets resolved and protected), the medium's content, sizes and
// room, then each result written, checked and put in place.
int RunMake(const Options& o, const Refusals& refusals) {
  const Plan plan = MakePlan(o, refusals);
  const Content content = MakeMedium(plan);
  const Sizes sizes = SizeAndRoom(plan, content);
  if (plan.asked.dry_run) return kOk;
  MakeResults(plan, content, sizes);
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
  if (!o.out.empty() || !o.folder.empty() || !o.sign.empty() || !o.password_file.empty() ||
      !o.timestamp.empty() || !o.ca.empty() || o.dry_run || o.force || o.discard_changes || o.allow_missing) {
    refusals.Add(
        "--check TARGET checks a medium made earlier; it goes without --out, --folder, --sign, "
        "--password-file, --timestamp, --ca, --dry-run, --force, --discard-changes and --allow-missing");
  }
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
