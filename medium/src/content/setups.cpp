#include "medium/src/content/setups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "medium/src/content/names.h"
#include "medium/src/content/source.h"
#include "medium/src/io/io.h"

namespace medium {
namespace {

// The builder's own top name that `path` takes, in any case.
std::string OwnNameLike(const std::string& path) {
  for (const char* own : kOwnTopFiles) {
    if (FoldedName(own) == FoldedName(path)) return own;
  }
  return path;
}

// What cannot go on the medium as it is: what is no file, names Joliet or
// Windows cannot hold, and names that clash.
void RefuseUnusable(const Scan& scan, Refusals& refusals) {
  if (!scan.unusable.empty()) {
    refusals.Add(Listed(
        "these cannot go on the medium (a link that leads nowhere or in a loop, or what is not a file):",
        scan.unusable));
  }
  if (!scan.bad_names.empty()) {
    refusals.Add(
        Listed("these names cannot be held on the medium as they are (Joliet or Windows); rename them:",
               scan.bad_names));
  }
  if (!scan.clashes.empty())
    refusals.Add(
        Listed("these names differ only in case, which Windows cannot tell apart:", scan.clashes, ""));

  // Windows compares names in any case: the publisher's would be taken for
  // the builder's.
  for (const auto& path : OwnTopFiles(scan.items)) {
    refusals.Add("the setups folder holds its own " + Printable(path) + "; this command puts " +
                 OwnNameLike(path) + " on the medium");
  }
}

// The setups the launcher looks for: found in another case is refused,
// missing is refused unless allowed.
void RefuseMissing(const Given& setups, const Scan& scan, bool allow_missing, Refusals& refusals) {
  const SetupCheck check = CheckSetups(scan.items);
  std::vector<std::string> wrong_case;
  for (const auto& line : check.wrong_case) wrong_case.push_back(Printable(line));
  if (!wrong_case.empty()) {
    refusals.Add(Listed(
        "these setups differ in case from what the launcher looks for; Windows would find them, Linux and "
        "Rock Ridge readers would not:",
        wrong_case));
  }
  if (check.missing.empty()) return;
  if (!allow_missing) {
    std::vector<std::string> lines = Listed(
        "these setups are missing from " + setups.named + " (their entries would show \"Error No. 53\"):",
        check.missing);
    lines.push_back("add them, or use --allow-missing to make the medium without them");
    refusals.Add(lines);
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "medium: without these setups (their entries will show \"Error No. 53\"):\n");
    for (const auto& line : check.missing) std::fprintf(stderr, "  %s\n", line.c_str());
  }
}

}  // namespace

bool CheckSetupsFolder(const std::string& shown, Refusals& refusals) {
  struct stat s = {};
  if (::stat(shown.c_str(), &s) != 0) {
    refusals.Add("the setups folder " + Printable(shown) + " does not exist");
  } else if (!S_ISDIR(s.st_mode)) {
    refusals.Add("the setups folder " + Printable(shown) + " is not a folder");
  } else if (::access(shown.c_str(), R_OK | X_OK) != 0) {
    refusals.Add("the setups folder " + Printable(shown) + " cannot be read");
  } else {
    return true;
  }
  return false;
}

Scan ReadSetups(const Given& setups, bool allow_missing, Refusals& refusals) {
  Scan scan = ScanSetups(setups.place);
  RefuseUnusable(scan, refusals);
  RefuseMissing(setups, scan, allow_missing, refusals);
  return scan;
}

Item LauncherItem(const Given& launcher) {
  if (!IsReadableFile(launcher.shown)) Fail(kRefused, "the launcher " + launcher.named + " cannot be read");
  Item item;
  item.source = launcher.place;
  struct stat s = {};
  if (::stat(item.source.c_str(), &s) != 0)
    Fail(kRefused, "the launcher " + launcher.named + " cannot be read");
  NoteSource(item, s);
  return item;
}

}  // namespace medium
