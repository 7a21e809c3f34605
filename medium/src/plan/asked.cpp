#include "medium/src/plan/asked.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/content/setups.h"
#include "medium/src/io/io.h"
#include "medium/src/plan/paths.h"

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

void CheckSigning(const Options& o, Refusals& refusals) {
  if (!o.sign.empty()) {
    // Any readable file but a folder: a pipe such as <(command) will do.
    struct stat password_stat = {};
    if (!o.password_file.empty() &&
        (::stat(o.password_file.c_str(), &password_stat) != 0 || S_ISDIR(password_stat.st_mode) ||
         ::access(o.password_file.c_str(), R_OK) != 0)) {
      refusals.Add("the password file " + Printable(o.password_file) + " cannot be read");
    }
    if (!IsReadableFile(o.sign)) refusals.Add("the certificate " + Printable(o.sign) + " cannot be read");
    if (!o.ca.empty() && !IsReadableFile(o.ca))
      refusals.Add("the trusted roots file " + Printable(o.ca) + " cannot be read");
  } else if (!o.password_file.empty() || !o.timestamp.empty() || !o.ca.empty()) {
    refusals.Add("--password-file, --timestamp and --ca go with --sign");
  }
}

}  // namespace

bool CheckAsked(const Options& o, Refusals& refusals) {
  if (o.setups.empty()) refusals.Add("--setups DIR is required");
  if (o.out.empty() && o.folder.empty() && !o.dry_run)
    refusals.Add("say where the medium goes: --out FILE.iso or --folder DIR");
  const bool setups = !o.setups.empty() && CheckSetupsFolder(o.setups, refusals);
  CheckLabel(o, refusals);
  if (!o.out.empty()) CheckImageName(o, refusals);
  CheckTargetFolders(o, refusals);
  CheckSigning(o, refusals);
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
