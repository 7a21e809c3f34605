#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "medium/src/check/folder_check.h"
#include "medium/src/check/modes.h"
#include "medium/src/check/verdict.h"
#include "medium/src/cli/fail.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/content/scan.h"
#include "medium/src/content/setups.h"
#include "medium/src/folder/folder.h"
#include "medium/src/io/io.h"
#include "medium/src/io/mounts.h"
#include "medium/src/io/progress.h"
#include "medium/src/io/uncached.h"
#include "medium/src/plan/plan.h"
#include "medium/src/sign/programs.h"

namespace medium {
namespace {

int OpenFolder(const std::string& shown) {
  const int dir = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Fail(kFailed, Errno("the folder " + Printable(shown) + " cannot be read"));
  return dir;
}

// A folder with none of the files every medium has at its top is no
// medium at all: refused, as a target that is neither image nor folder.
void RefuseIfNoMedium(const Options& o, int dir) {
  for (const char* own : {kChecksumList, "autorun.inf", "instalar.exe"}) {
    struct stat s = {};
    if (::fstatat(dir, own, &s, AT_SYMLINK_NOFOLLOW) == 0) return;
  }
  Fail(kRefused, Printable(o.check) + " is no medium: it holds none of " + kChecksumList +
                     ", autorun.inf and instalar.exe");
}

// The label the stick's autorun.inf names, when it is one this command
// wrote; else "".
std::string AutorunLabel(int dir) {
  Fd file(OpenBeneath(dir, "autorun.inf", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat s = {};
  if (file.fd < 0 || ::fstat(file.fd, &s) != 0 || !S_ISREG(s.st_mode)) return "";
  // Ours is a few lines; a larger one is not ours.
  std::string text(512, '\0');
  const ssize_t n = ::read(file.fd, text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) == text.size()) return "";
  text.resize(static_cast<std::size_t>(n));
  return LabelOfAutorun(text);
}

// An autorun.inf this command wrote for another label than `label`: both
// labels named, rather than its bytes.
void NameTheLabel(int dir, const std::string& label, std::vector<Damage>& damaged) {
  for (auto& damage : damaged) {
    if (damage.path != "autorun.inf" || damage.reason == "missing") continue;
    const std::string found = AutorunLabel(dir);
    if (!found.empty() && found != label)
      damage.reason = "names the label " + Printable(found) + ", " + label + " expected";
  }
}

// What the stick should hold: the setups as they are now, with the
// launcher given or none, and the label asked, or else the one its own
// autorun.inf names.
Content ExpectedContent(const Options& o, int dir) {
  Refusals refusals;
  Scan scan;
  if (CheckSetupsFolder(o.setups, refusals)) scan = ReadSetups(Take(o.setups), true, refusals);
  refusals.FailIfAny();
  Item launcher;
  if (!o.launcher.empty()) launcher = LauncherItem(Take(o.launcher));
  const std::string found = o.label_given ? "" : AutorunLabel(dir);
  return MakeContent(std::move(scan.items), launcher, 0, found.empty() ? o.label : found);
}

// What the stick's own list says, added to `damaged`. A list there that
// cannot be read, or none, is told; without one, the launcher can only be
// checked against --launcher.
void AddListDamage(const Options& o, int dir, const ProgressFn& report, std::vector<Damage>& damaged) {
  std::string error;
  for (auto& damage : CheckFolderSums(dir, report, error)) damaged.push_back(std::move(damage));
  const std::string its = "its " + std::string(kChecksumList) + " ";
  if (error.starts_with(its)) {
    damaged.push_back({kChecksumList, error.substr(its.size())});
  } else if (!error.empty()) {
    damaged.push_back({kChecksumList, "missing"});
    if (o.launcher.empty()) {
      damaged.push_back({"instalar.exe", "cannot be checked without " + std::string(kChecksumList) +
                                             ": give the launcher with --launcher FILE"});
    }
  }
}

// Every program on the stick as Windows will judge it, beside the check of
// its bytes: the judging waits on a child for each program, the check on
// the disk and the cores. Taken before any verdict: the run must not end
// with it still running.
std::future<std::vector<ProgramJudgement>> JudgeFolderAside(const Options& o) {
  return std::async(std::launch::async, [root = o.check, roots = Take(o.ca)] {
    return JudgeFolder(root, roots.empty() ? "" : roots.place.string());
  });
}

void PrintPrograms(const std::vector<ProgramJudgement>& programs) {
  for (const auto& line : ProgramTable(programs)) std::printf("%s\n", Shown(line).c_str());
}

}  // namespace

int CheckFolderByList(const Options& o) {
  Fd dir(OpenFolder(o.check));
  RefuseIfNoMedium(o, dir.fd);
  auto judging = JudgeFolderAside(o);
  Progress progress("Checking the folder", 0);
  std::string error;
  const auto report = [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); };
  auto damaged = CheckFolderSums(dir.fd, report, error);
  const auto programs = judging.get();
  // A list that cannot be read says why; none at all is damage too.
  if (!error.empty() && error.starts_with("its ")) Fail(kDamaged, Printable(o.check) + ": " + error);
  if (!error.empty()) damaged.push_back({kChecksumList, "missing"});
  progress.Finish();
  PrintPrograms(programs);
  return Verdict(o.check, std::move(damaged));
}

int CheckFolderBySetups(const Options& o) {
  Fd dir(OpenFolder(o.check));
  RefuseIfNoMedium(o, dir.fd);
  const Content content = ExpectedContent(o, dir.fd);
  auto judging = JudgeFolderAside(o);
  std::uint64_t total = 0;
  std::set<std::string> files = {kChecksumList}, folders;
  for (const auto& item : content.items) {
    total += item.size;
    (item.directory ? folders : files).insert(item.path);
  }
  Progress progress("Checking the folder", total);
  const ProgressFn report = [&](std::uint64_t done, std::uint64_t) { progress.Update(done); };
  std::vector<Damage> damaged =
      VerifyFolder(content, dir.fd, report, o.launcher.empty() ? "instalar.exe" : "");
  NameTheLabel(dir.fd, content.label, damaged);
  // A folder as the list's check names it, so that each is told once.
  for (auto& damage : damaged) {
    if (!folders.contains(damage.path)) continue;
    damage.path += "/";
    if (damage.reason == "missing") damage.reason = "missing (a folder)";
  }
  AddListDamage(o, dir.fd, report, damaged);
  // Nothing there that the setups do not hold.
  for (auto& damage : Unexpected(dir.fd, files, folders, "", IsMountRoot(dir.fd))) {
    if (damage.reason == "is not a file") continue;
    // A mount point, a link, a device, is told as what it is.
    if (damage.reason == kUnlisted) damage.reason = "is on the medium but not among the setups";
    damaged.push_back(std::move(damage));
  }
  progress.Finish();
  PrintPrograms(judging.get());
  return Verdict(o.check, std::move(damaged));
}

}  // namespace medium
