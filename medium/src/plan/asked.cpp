#include "medium/src/plan/asked.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/content/setups.h"
#include "medium/src/io/io.h"
#include "medium/src/plan/paths.h"
#include "medium/src/sign/key.h"
#include "medium/src/summary/summary.h"

namespace fs = std::filesystem;

namespace medium {
namespace {

// ISO 9660 allows d-characters (A-Z 0-9 _) and 32 of them; Joliet, whose
// label Windows shows, 16.
void CheckLabel(const Options& o, Refusals& refusals) {
  if (!std::regex_match(o.label, std::regex("[A-Z0-9_]{1,16}"))) {
    refusals.Add(
        "the volume label \"" + Printable(o.label) +
        "\" is not valid: use 1 to 16 characters of A-Z, 0-9 and _ (ISO 9660 allows no others, Joliet "
        "no more than 16)");
  }
}

// The image, and its checksum beside it: replaced only with --force, and
// only a plain file.
void CheckImageName(const Options& o, Refusals& refusals) {
  for (const std::string& file : {o.out, SidecarName(o.out)}) {
    if (!Exists(file)) continue;
    struct stat s = {};
    if (!o.force) {
      refusals.Add(Printable(file) + " already exists; use --force to replace it");
    } else if (::stat(file.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
      refusals.Add(Printable(file) + " is a folder, not a file");
    } else if (::stat(file.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
      refusals.Add(Printable(file) +
                   " is not a plain file; an image is written to a file (burn it to a disc afterwards)");
    }
  }
  const std::string name = fs::path(o.out).filename().string();
  if (!(name.ends_with(".iso") || name.ends_with(".ISO")))
    refusals.Add("the image name " + Printable(o.out) + " should end in .iso");
}

void CheckTargetFolders(const Options& o, Refusals& refusals) {
  for (const std::string* target : {&o.out, &o.folder}) {
    if (target->empty()) continue;
    const std::string parent = ShownParent(*target);
    struct stat s = {};
    if (::stat(parent.c_str(), &s) != 0 || !S_ISDIR(s.st_mode))
      refusals.Add("the folder " + Printable(parent) + " for " + Printable(*target) + " does not exist");
  }
}

// The key or the signing command, the files that go with them, and the
// summary's place.
void CheckSigning(const Options& o, Refusals& refusals) {
  refusals.Add(CheckSigningOptions(o));
  refusals.Add(CheckSummary(o.summary, o.dry_run, o.force));
}

// 2155-12-31 23:59:59 UTC.
constexpr long long kLastIsoSecond = 5869583999;

}  // namespace

std::optional<std::time_t> SourceDateEpoch(std::string& problem) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) return std::nullopt;
  const std::string text = epoch;
  if (text.empty()) {
    problem = "SOURCE_DATE_EPOCH is empty: set it to a number of seconds, or unset it";
    return std::nullopt;
  }
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    problem = "SOURCE_DATE_EPOCH must be a number of seconds";
    return std::nullopt;
  }
  // A file's date on ISO 9660 holds the years 1900 to 2155; 1970 is the
  // first that can be given.
  const long long seconds = std::stoll(text);
  if (seconds > kLastIsoSecond) {
    problem = "SOURCE_DATE_EPOCH " + text + " lies after 2155, the last year ISO 9660 can hold (at most " +
              std::to_string(kLastIsoSecond) + ")";
    return std::nullopt;
  }
  return static_cast<std::time_t>(seconds);
}

bool CheckAsked(const Options& o, Refusals& refusals) {
  if (o.setups.empty()) refusals.Add("--setups DIR is required");
  if (o.out.empty() && o.folder.empty() && !o.dry_run)
    refusals.Add("say where the medium goes: --out FILE.iso or --folder DIR");
  const bool setups = !o.setups.empty() && CheckSetupsFolder(o.setups, refusals);
  CheckLabel(o, refusals);
  if (!o.out.empty()) CheckImageName(o, refusals);
  CheckTargetFolders(o, refusals);
  CheckSigning(o, refusals);
  std::string epoch_problem;
  SourceDateEpoch(epoch_problem);
  if (!epoch_problem.empty()) refusals.Add(epoch_problem);
  if (o.launcher.empty()) {
    refusals.Add("--launcher FILE is required (medium/build.sh gives the default one)");
  } else if (!IsReadableFile(o.launcher)) {
    refusals.Add("the launcher " + Printable(o.launcher) + " cannot be read");
  }
  if (o.discard_changes && (!o.force || o.folder.empty()))
    refusals.Add(
        "--discard-changes goes with --force and --folder: it replaces an earlier medium's changed files");
  return setups;
}

}  // namespace medium
