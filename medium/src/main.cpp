// The medium builder: `bash medium/build.sh` builds this program and hands
// it its arguments. It checks everything before writing anything, writes
// each result under a temporary name beside its target, reads it back and
// compares it with the sources, and only then puts it in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "medium/src/checksum_list.h"
#include "medium/src/folder.h"
#include "medium/src/folder_check.h"
#include "medium/src/format.h"
#include "medium/src/image.h"
#include "medium/src/image_result.h"
#include "medium/src/inputs.h"
#include "medium/src/io.h"
#include "medium/src/mounts.h"
#include "medium/src/names.h"
#include "medium/src/options.h"
#include "medium/src/paths.h"
#include "medium/src/place.h"
#include "medium/src/progress.h"
#include "medium/src/scan.h"
#include "medium/src/sign.h"
#include "medium/src/sign/programs.h"
#include "medium/src/signals.h"
#include "medium/src/source.h"
#include "medium/src/status.h"
#include "medium/src/summary/summary.h"

namespace fs = std::filesystem;
using namespace medium;

namespace {

[[noreturn]] void Fail(Status status, const std::vector<std::string>& lines) {
  RunCleanup();
  std::fflush(stdout);
  for (const auto& line : lines) std::fprintf(stderr, "medium: %s\n", Shown(line).c_str());
  std::exit(status);
}
[[noreturn]] void Fail(Status status, const std::string& line) {
  Fail(status, std::vector<std::string>{line});
}

// What is refused before anything is written, told together: one run
// names every problem.
class Refusals {
 public:
  void Add(const std::string& line) { lines_.push_back(line); }
  void Add(const std::vector<std::string>& lines) { lines_.insert(lines_.end(), lines.begin(), lines.end()); }
  bool empty() const { return lines_.empty(); }
  void FailIfAny() const {
    if (!lines_.empty()) Fail(kRefused, lines_);
  }

 private:
  std::vector<std::string> lines_;
};

// "  PATH: why" for each, the path shown as names are.
std::vector<std::string> DamageLines(const std::vector<Damage>& damaged) {
  std::vector<std::string> lines;
  for (const auto& damage : damaged) lines.push_back("  " + Printable(damage.path) + ": " + damage.reason);
  return lines;
}

bool Exists(const std::string& path) {
  struct stat s = {};
  return ::lstat(path.c_str(), &s) == 0;
}

bool IsReadableFile(const std::string& path) {
  struct stat s = {};
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

std::uint64_t FreeRoom(const fs::path& folder) {
  struct statvfs s = {};
  if (::statvfs(folder.c_str(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

dev_t DeviceOf(const fs::path& folder) {
  struct stat s = {};
  return ::stat(folder.c_str(), &s) == 0 ? s.st_dev : 0;
}

// Read once, as given: it may be a pipe.
std::string ReadPasswordFile(const std::string& shown) {
  std::ifstream file(shown, std::ios::binary);
  if (!file) Fail(kRefused, "the password file " + shown + " cannot be read");
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string password = bytes.str();
  if (password.empty()) {
    Fail(kRefused, "the password file " + shown + " is empty: put the certificate's password in it");
  }
  return password;
}

// 2155-12-31 23:59:59 UTC.
constexpr long long kLastIsoSecond = 5869583999;

std::time_t DateOf(std::time_t newest_input) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || epoch[0] == '\0') return newest_input;
  const std::string text = epoch;
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    Fail(kRefused, "SOURCE_DATE_EPOCH must be a number of seconds");
  }
  // A file's date on ISO 9660 holds the years 1900 to 2155; 1970 is the
  // first that can be given.
  const long long seconds = std::stoll(text);
  if (seconds > kLastIsoSecond) {
    Fail(kRefused, "SOURCE_DATE_EPOCH " + text +
                       " lies after 2155, the last year ISO 9660 can hold (at most " +
                       std::to_string(kLastIsoSecond) + ")");
  }
  return static_cast<std::time_t>(seconds);
}

struct Fits {
  std::vector<std::string> media;
};

Fits MediaFor(std::uint64_t bytes) {
  Fits fits;
  if (bytes <= 360000ull * 2048) fits.media.push_back("CD (700 MB)");
  if (bytes <= 2295104ull * 2048) fits.media.push_back("DVD-5 (4.7 GB)");
  if (bytes <= 4173824ull * 2048) fits.media.push_back("DVD-9 (8.5 GB)");
  return fits;
}

std::string FitsLine(const Fits& fits) {
  std::string line = "Fits: ";
  for (std::size_t i = 0; i < fits.media.size(); ++i) line += (i == 0 ? "" : ", ") + fits.media[i];
  return line;
}

void PrintListing(const Content& content) {
  std::printf("The medium holds:\n");
  std::vector<const Item*> files;
  for (const auto& item : content.items) {
    if (!item.directory) files.push_back(&item);
  }
  // The builder's own files first, then the setups' by path, byte-wise.
  std::stable_sort(files.begin(), files.end(), [](const Item* a, const Item* b) {
    const bool own_a = a->path == "autorun.inf" || a->path == "instalar.exe";
    const bool own_b = b->path == "autorun.inf" || b->path == "instalar.exe";
    if (own_a != own_b) return own_a;
    return a->path < b->path;
  });
  for (const Item* file : files) {
    std::printf("  %10s  %s\n", HumanSize(file->size).c_str(), Printable(file->path).c_str());
  }
  std::printf("  %10s  %s (the medium's checksums)\n", HumanSize(ListSize(content)).c_str(), kChecksumList);
}

// The builder's own top name that `path` takes, in any case.
std::string OwnNameLike(const std::string& path) {
  for (const char* own : kOwnTopFiles) {
    if (FoldedName(own) == FoldedName(path)) return own;
  }
  return path;
}

// The lines of a refusal: a heading, then each of `items` indented.
std::vector<std::string> Listed(const std::string& heading, const std::vector<std::string>& items,
                                const std::string& indent = "  ") {
  std::vector<std::string> lines = {heading};
  for (const auto& item : items) lines.push_back(indent + item);
  return lines;
}

// The setups read and checked; every problem goes to `refusals`.
Scan ReadSetups(const std::string& shown, const fs::path& setups, bool allow_missing, Refusals& refusals) {
  Scan scan = ScanSetups(setups);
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

  const SetupCheck check = CheckSetups(scan.items);
  std::vector<std::string> wrong_case;
  for (const auto& line : check.wrong_case) wrong_case.push_back(Printable(line));
  if (!wrong_case.empty()) {
    refusals.Add(Listed(
        "these setups differ in case from what the launcher looks for; Windows would find them, Linux and "
        "Rock Ridge readers would not:",
        wrong_case));
  }
  if (!check.missing.empty()) {
    if (!allow_missing) {
      std::vector<std::string> lines = Listed("these setups are missing from " + Printable(shown) +
                                                  " (their entries would show \"Error No. 53\"):",
                                              check.missing);
      lines.push_back("add them, or use --allow-missing to make the medium without them");
      refusals.Add(lines);
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "medium: without these setups (their entries will show \"Error No. 53\"):\n");
      for (const auto& line : check.missing) std::fprintf(stderr, "  %s\n", line.c_str());
    }
  }
  return scan;
}

// Whether the setups folder can be read; why not to `refusals`.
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

Item LauncherItem(const std::string& shown) {
  if (!IsReadableFile(shown)) Fail(kRefused, "the launcher " + Printable(shown) + " cannot be read");
  Item launcher;
  launcher.source = Resolve(shown);
  struct stat s = {};
  if (::stat(launcher.source.c_str(), &s) != 0)
    Fail(kRefused, "the launcher " + Printable(shown) + " cannot be read");
  NoteSource(launcher, s);
  return launcher;
}

// The end of every check: "ok", or each damaged file named, with the status
// a script acts on.
int Verdict(const std::string& target, std::vector<Damage> damaged) {
  if (damaged.empty()) {
    std::printf("%s: ok\n", Shown(Printable(target)).c_str());
    return kOk;
  }
  // One line for each path, with every reason found for it.
  std::sort(damaged.begin(), damaged.end(), [](const Damage& a, const Damage& b) { return a.path < b.path; });
  std::vector<Damage> merged;
  for (auto& damage : damaged) {
    if (!merged.empty() && merged.back().path == damage.path) {
      if (("; " + merged.back().reason + "; ").find("; " + damage.reason + "; ") == std::string::npos)
        merged.back().reason += "; " + damage.reason;
      continue;
    }
    merged.push_back(std::move(damage));
  }
  std::vector<std::string> lines = {Printable(target) + " is damaged:"};
  for (const auto& line : DamageLines(merged)) lines.push_back(line);
  Fail(kDamaged, lines);
}

int OpenFolder(const std::string& shown) {
  const int dir = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Fail(kFailed, Errno("the folder " + Printable(shown) + " cannot be read"));
  return dir;
}

// Every program on a stick as Windows will judge it.
void PrintFolderPrograms(const Options& o) {
  const auto programs = JudgeFolder(o.check, o.ca.empty() ? "" : Resolve(o.ca).string());
  for (const auto& line : ProgramTable(programs)) std::printf("%s\n", Shown(line).c_str());
}

// A stick by its own instalar.sha256: every listed file whole, nothing
// unlisted, the list itself sound.
int CheckFolderByList(const Options& o) {
  Fd dir(OpenFolder(o.check));
  Progress progress("Checking the folder", 0);
  std::string error;
  const auto report = [&](std::uint64_t done, std::uint64_t) { progress.Update(done); };
  auto damaged = CheckFolderSums(dir.fd, report, error);
  if (!error.empty()) Fail(kDamaged, Printable(o.check) + ": " + error);
  progress.Finish();
  PrintFolderPrograms(o);
  return Verdict(o.check, std::move(damaged));
}

// A stick against the setups it was made from, and by its own list when
// it has one: every file compared with its source, nothing there that the
// setups do not hold. instalar.exe is compared with --launcher when that is
// given, else by the list alone.
int CheckFolderBySetups(const Options& o) {
  Refusals refusals;
  Scan scan;
  if (CheckSetupsFolder(o.setups, refusals)) scan = ReadSetups(o.setups, Resolve(o.setups), true, refusals);
  refusals.FailIfAny();
  Item launcher;
  if (!o.launcher.empty()) launcher = LauncherItem(o.launcher);
  const Content content = MakeContent(std::move(scan.items), launcher, 0, o.label);
  std::uint64_t total = 0;
  std::set<std::string> files = {kChecksumList}, folders;
  for (const auto& item : content.items) {
    total += item.size;
    (item.directory ? folders : files).insert(item.path);
  }
  Fd dir(OpenFolder(o.check));
  Progress progress("Checking the folder", total);
  const ProgressFn report = [&](std::uint64_t done, std::uint64_t) { progress.Update(done); };
  std::vector<Damage> damaged =
      VerifyFolder(content, dir.fd, report, o.launcher.empty() ? "instalar.exe" : "");
  // A folder as the list's check names it, so that each is told once.
  for (auto& damage : damaged) {
    if (!folders.contains(damage.path)) continue;
    damage.path += "/";
    if (damage.reason == "missing") damage.reason = "missing (a folder)";
  }
  std::string error;
  for (auto& damage : CheckFolderSums(dir.fd, report, error)) damaged.push_back(std::move(damage));
  // A list there that cannot be read is told; without one, the launcher
  // can only be checked against --launcher.
  const std::string its = "its " + std::string(kChecksumList) + " ";
  if (error.starts_with(its)) {
    damaged.push_back({kChecksumList, error.substr(its.size())});
  } else if (!error.empty() && o.launcher.empty()) {
    damaged.push_back({"instalar.exe", "cannot be checked without " + std::string(kChecksumList) +
                                           ": give the launcher with --launcher FILE"});
  }
  // Nothing there that the setups do not hold.
  for (auto& damage : Unexpected(dir.fd, files, folders, "", IsMountRoot(dir.fd))) {
    if (damage.reason == "is not a file") continue;
    damage.reason = "is on the medium but not among the setups";
    damaged.push_back(std::move(damage));
  }
  progress.Finish();
  PrintFolderPrograms(o);
  return Verdict(o.check, std::move(damaged));
}

// An image file or a disc, through its Joliet tree, by its own list (and an
// image's checksum beside it). A disc's size is known once it is opened:
// one progress for the run, its total set then.
int CheckImageOrDisc(const Options& o, std::uint64_t size) {
  Progress progress("Checking", size);
  const CheckResult result =
      CheckImage(o.check, nullptr, nullptr,
                 [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); });
  progress.Finish();
  if (!result.error.empty()) {
    // A damaged session names the files it holds that are damaged too.
    std::vector<std::string> lines = {result.error.find(o.check) != std::string::npos
                                          ? result.error
                                          : Printable(o.check) + ": " + result.error};
    for (const auto& line : DamageLines(result.damaged)) lines.push_back(line);
    Fail(result.read_failed ? kFailed : kDamaged, lines);
  }
  if (result.read_failed) Fail(kFailed, Printable(o.check) + " could not be read whole");
  return Verdict(o.check, result.damaged);
}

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

// Where the results go, their sizes and the media the image fits: what the
// steps after the scan work with.
struct Targets {
  std::optional<fs::path> out_path;
  std::optional<fs::path> folder_path;
  FolderPlan plan;
  std::uint64_t image_bytes = 0;
  std::uint64_t folder_bytes = 0;
  Fits fits;
};

// What is asked for, checked before anything is read; every problem to
// `refusals`. False when the setups folder cannot be read at all.
bool CheckAsked(const Options& o, Refusals& refusals) {
  if (o.setups.empty()) refusals.Add("--setups DIR is required");
  if (o.out.empty() && o.folder.empty() && !o.dry_run)
    refusals.Add("say where the medium goes: --out FILE.iso or --folder DIR");
  const bool setups = !o.setups.empty() && CheckSetupsFolder(o.setups, refusals);

  // ISO 9660 allows d-characters (A-Z 0-9 _) and 32 of them; Joliet, whose
  // label Windows shows, 16.
  if (!std::regex_match(o.label, std::regex("[A-Z0-9_]{1,16}"))) {
    refusals.Add(
        "the volume label \"" + Printable(o.label) +
        "\" is not valid: use 1 to 16 characters of A-Z, 0-9 and _ (ISO 9660 allows no others, Joliet "
        "no more than 16)");
  }
  if (!o.out.empty()) {
    // The image, and its checksum beside it.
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
  for (const std::string* target : {&o.out, &o.folder}) {
    if (target->empty()) continue;
    const std::string parent = ShownParent(*target);
    struct stat s = {};
    if (::stat(parent.c_str(), &s) != 0 || !S_ISDIR(s.st_mode))
      refusals.Add("the folder " + Printable(parent) + " for " + Printable(*target) + " does not exist");
  }
  refusals.Add(CheckSigningOptions(o));
  refusals.Add(CheckSummary(o.summary, o.dry_run, o.force));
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

// The setups, read first: what their links lead to is an input too.
Scan ScanInputs(const Options& o, Refusals& refusals) {
  const fs::path setups = Resolve(o.setups);
  return ReadSetups(o.setups, setups, o.allow_missing, refusals);
}

// The image, its checksum and their temporaries on one side, the folder
// and its temporary on the other: neither may be, hold or lie in the other.
void CheckSeparate(const Options& o, const fs::path& out_path, const fs::path& folder_path,
                   Refusals& refusals) {
  const std::string image = out_path.filename().string(), sidecar = SidecarName(image);
  const std::string folder = folder_path.filename().string();
  for (const fs::path& file : {out_path, out_path.parent_path() / sidecar}) {
    const bool same_folder = file.parent_path() == folder_path.parent_path();
    const std::string name = file.filename().string();
    if (Within(file, folder_path) || Within(folder_path, file) ||
        (same_folder && (IsTemporaryName(name, folder) || IsTemporaryName(folder, name)))) {
      refusals.Add("the image " + Printable(o.out) + " (with its checksum " + Printable(SidecarName(o.out)) +
                   ") and the folder " + Printable(o.folder) +
                   " would take the same place; give them separate places");
      return;
    }
  }
}

// Nothing written may reach an input: where each result goes, checked
// against every input. Every problem to `refusals`.
void ProtectInputs(const Options& o, const Scan& scan, Targets& t, Refusals& refusals) {
  const fs::path setups = Resolve(o.setups);
  auto& out_path = t.out_path;
  auto& folder_path = t.folder_path;
  auto& plan = t.plan;
  std::vector<Input> inputs = {{"the setups folder " + o.setups, setups}};
  for (const auto& reached : scan.reached) {
    inputs.push_back({"what the setups' link " + Printable(reached.link) + " leads to (" +
                          Printable(reached.place.string()) + ")",
                      reached.place});
  }
  const std::pair<const char*, const std::string*> files[] = {
      {"the launcher", &o.launcher},           {"the certificate", &o.sign},
      {"the certificate", &o.certificate},     {"the PKCS#11 module", &o.pkcs11_module},
      {"the password file", &o.password_file}, {"the trusted roots file", &o.ca}};
  for (const auto& [what, shown] : files) {
    if (!shown->empty() && Exists(*shown))
      inputs.push_back({std::string(what) + " " + *shown, Resolve(*shown)});
  }

  for (const std::string* target : {&o.out, &o.folder}) {
    if (target->empty()) continue;
    const bool is_folder = target == &o.folder;
    // Where the result goes, and the name itself if it is a link.
    const fs::path resolved = Resolve(*target);
    const fs::path itself = ResolveParent(*target);
    std::set<std::string> told;
    for (const fs::path& place : {resolved, itself}) {
      const std::string reason = Reaches(*target, place, is_folder, inputs);
      if (!reason.empty() && told.insert(reason).second) refusals.Add(reason);
    }
    if (!is_folder) {
      const std::string sidecar = SidecarName(*target);
      const std::string reason = Reaches(sidecar, ResolveParent(sidecar), false, inputs);
      if (!reason.empty()) refusals.Add(reason);
    }
    // A link at the image's name is replaced, never written through; a
    // folder's link leads to where the folder is written.
    (is_folder ? folder_path : out_path) = is_folder ? resolved : itself;
  }
  // The summary, like the image, replaces only itself; it may not be one
  // of the results either.
  if (!o.summary.empty()) {
    std::vector<Input> all = inputs;
    if (out_path)
      all.insert(all.end(), {{"the image " + o.out, *out_path},
                             {"the image's checksum", out_path->parent_path() / SidecarName(o.out)}});
    if (folder_path) all.push_back({"the folder " + o.folder, *folder_path});
    const std::string reason = Reaches(o.summary, ResolveParent(o.summary), false, all);
    if (!reason.empty()) refusals.Add(reason);
  }
  if (out_path && Exists(out_path->string()) && IsMountPoint(*out_path))
    refusals.Add(Printable(o.out) + " is a mount point; an image cannot be put in its place");
  if (out_path && folder_path) CheckSeparate(o, *out_path, *folder_path, refusals);
  if (folder_path) {
    plan = PlanFolder(*folder_path, o.folder, o.force, o.discard_changes);
    std::istringstream text(plan.error);
    for (std::string line; std::getline(text, line);) refusals.Add(line);
  }
  if (out_path && ::access(out_path->parent_path().c_str(), W_OK | X_OK) != 0)
    refusals.Add("the folder " + ShownParent(o.out) + " for " + o.out + " is not writable");
  if (folder_path && plan.error.empty() && ::access(plan.writes_in.c_str(), W_OK | X_OK) != 0) {
    refusals.Add("the folder " + (plan.mode == FolderMode::kInto ? o.folder : ShownParent(o.folder)) +
                 " for " + o.folder + " is not writable");
  }
}

// The key --sign names, with its password or PIN.
SigningKey KeyWithSecret(const Options& o) {
  SigningKey key = KeyOf(o);
  if (!o.password_file.empty()) {
    key.secret = ReadPasswordFile(o.password_file);
  } else if (const char* password = std::getenv("INSTALAR_SIGN_PASSWORD")) {
    key.secret = password;
  } else {
    Fail(kRefused,
         "--sign needs the " + key.SecretName() + ": --password-file FILE or INSTALAR_SIGN_PASSWORD");
  }
  return key;
}

// Who signed, until when the certificate holds, and the time stamp that
// keeps the signature valid after that; a dry run only says that the key
// opened.
void PrintSigned(const Options& o, const Signed& result) {
  if (o.dry_run) {
    std::printf(
        "Signing checked: the key, its certificate and its %s can be read; nothing signed, no server asked\n",
        IsTokenUri(o.sign) ? "PIN" : "password");
    return;
  }
  std::printf("Signed instalar.exe: %s\n", result.subject.c_str());
  std::printf("  certificate valid until %s\n", result.not_after.c_str());
  if (!result.timestamp.empty()) {
    std::printf("  time-stamped %s by %s\n", result.timestamp.c_str(), result.timestamp_server.c_str());
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "medium: warning: no time stamp (--timestamp URL): the signature ends with the certificate, "
               "on %s\n",
               result.not_after.c_str());
}

// The launcher, signed if asked, and what the medium holds, listed.
Content MakeMedium(const Options& o, Scan scan, SummaryFacts& facts) {
  Item launcher = LauncherItem(o.launcher);
  struct stat launcher_stat = {};
  if (::stat(launcher.source.c_str(), &launcher_stat) != 0)
    Fail(kRefused, "the launcher " + Printable(o.launcher) + " cannot be read");
  const std::time_t date = DateOf(std::max(scan.newest, launcher_stat.st_mtime));

  if (!o.sign.empty() || !o.sign_command.empty()) {
    SignRequest request;
    request.launcher = launcher.source;
    request.command = o.sign_command;
    if (!o.sign.empty()) request.key = KeyWithSecret(o);
    request.timestamps = o.timestamps;
    request.ca = o.ca.empty() ? "" : Resolve(o.ca).string();
    request.dry_run = o.dry_run;
    Signed result = SignLauncher(request);
    if (!result.error.empty()) Fail(result.status, result.error);
    PrintSigned(o, result);
    if (!o.dry_run) {
      facts.launcher_signed = true;
      facts.launcher = result;
      facts.launcher.bytes.clear();
      launcher.source.clear();
      launcher.contents = std::move(result.bytes);
      launcher.size = launcher.contents.size();
    }
  }

  Content content = MakeContent(std::move(scan.items), launcher, date, o.label);
  PrintListing(content);
  return content;
}

// Every program on the medium as Windows will judge it, told; with
// --require-signed, one it would not trust is a refusal.
std::vector<ProgramJudgement> JudgeProgramsOn(const Options& o, const Content& content) {
  auto programs = JudgePrograms(content, o.ca.empty() ? "" : Resolve(o.ca).string());
  for (const auto& line : ProgramTable(programs)) std::printf("%s\n", Shown(line).c_str());
  if (!o.require_signed) return programs;
  std::vector<std::string> untrusted;
  for (const auto& program : programs) {
    if (!program.Trusted()) untrusted.push_back(Printable(program.path) + ": " + program.state);
  }
  if (!untrusted.empty())
    Fail(kRefused,
         Listed("--require-signed: Windows would not trust these programs on the medium:", untrusted));
  return programs;
}

// The image's size and the media it fits; a dry run says them.
void ImageFits(const Options& o, const Content& content, Targets& t, Refusals& refusals) {
  std::string error;
  const auto size = ImageSize(content, error);
  if (!size) Fail(kRefused, {"could not work out the image size:", error});
  t.image_bytes = *size;
  t.fits = MediaFor(t.image_bytes);
  if (o.dry_run) {
    std::printf("Image size: %s (%llu bytes)\n", HumanSize(t.image_bytes).c_str(),
                static_cast<unsigned long long>(t.image_bytes));
    if (!t.fits.media.empty()) std::printf("%s\n", FitsLine(t.fits).c_str());
  }
  if (t.fits.media.empty()) {
    refusals.Add("the image would take " + HumanSize(t.image_bytes) + " (" + std::to_string(t.image_bytes) +
                 " bytes), more than a DVD-9 holds (" + std::to_string(4173824ull * 2048) +
                 " bytes); it fits no medium");
  }
}

// Sizes and room, for every output before any is written; a dry run
// refuses what the real run would.
void SizeAndRoom(const Options& o, const Content& content, Targets& t) {
  Refusals refusals;
  const auto& plan = t.plan;
  if (t.out_path || o.dry_run) ImageFits(o, content, t, refusals);
  if (t.folder_path) {
    const auto big = OnFat(plan.writes_in) ? TooBigForFat(content) : std::vector<std::string>{};
    if (!big.empty()) {
      std::vector<std::string> lines =
          Listed(Printable(o.folder) + " lies on FAT, which holds no file of 4 GiB or more:", big);
      lines.push_back("split them, or format the stick as exFAT or NTFS");
      refusals.Add(lines);
    }
    struct statvfs s = {};
    const std::uint64_t block =
        ::statvfs(plan.writes_in.c_str(), &s) == 0 && s.f_bsize > 0 ? s.f_bsize : 4096;
    t.folder_bytes = FolderBytes(content, block);
  }
  if (t.out_path) {
    const fs::path in = t.out_path->parent_path();
    std::uint64_t need = t.image_bytes;
    if (t.folder_path && DeviceOf(plan.writes_in) == DeviceOf(in)) need += t.folder_bytes;
    const std::uint64_t room = FreeRoom(in);
    if (room < need) {
      refusals.Add("not enough room for " + Printable(o.out) + ": the image needs " +
                   HumanSize(t.image_bytes) +
                   (need > t.image_bytes ? " and the folder " + HumanSize(t.folder_bytes) : "") + ", " +
                   Printable(ShownParent(o.out)) + " has " + HumanSize(room) + " free");
    }
  }
  if (t.folder_path) {
    const std::uint64_t room = FreeRoom(plan.writes_in);
    if (room < t.folder_bytes) {
      refusals.Add("not enough room for " + Printable(o.folder) + ": the medium needs " +
                   HumanSize(t.folder_bytes) + ", " +
                   Printable(plan.mode == FolderMode::kInto ? o.folder : ShownParent(o.folder)) + " has " +
                   HumanSize(room) + " free");
    }
  }
  refusals.FailIfAny();
}

// The steps in turn: what is asked, the scan, the inputs protected (every
// refusal of those three told together), the medium's content, sizes and
// room, then each result written, checked and put in place.
int Run(const Options& o) {
  Refusals refusals;
  Scan scan;
  if (CheckAsked(o, refusals)) scan = ScanInputs(o, refusals);
  refusals.FailIfAny();
  Targets targets;
  ProtectInputs(o, scan, targets, refusals);
  refusals.FailIfAny();
  SummaryFacts facts;
  const Content content = MakeMedium(o, std::move(scan), facts);
  facts.programs = JudgeProgramsOn(o, content);
  SizeAndRoom(o, content, targets);
  if (o.dry_run) return kOk;
  std::vector<std::unique_ptr<Result>> results;
  if (targets.out_path)
    results.push_back(NewImageResult(content, *targets.out_path, o.out, targets.image_bytes,
                                     FitsLine(targets.fits), o.force));
  if (targets.folder_path)
    results.push_back(NewFolderResult(content, *targets.folder_path, o.folder, targets.plan));
  for (const auto& result : results) {
    const auto failed = Make(*result);
    if (!failed.empty()) Fail(kFailed, failed);
    for (const auto& line : result->Summary()) std::printf("%s\n", Shown(line).c_str());
    facts.results.push_back(result->Written());
  }
  if (!o.summary.empty()) {
    facts.version = kVersion;
    facts.label = o.label;
    facts.fits = targets.fits.media;
    facts.content = &content;
    const std::string error = WriteSummary(o.summary, SummaryJson(facts), o.force);
    if (!error.empty()) Fail(kFailed, "cannot write the summary " + Printable(o.summary) + ": " + error);
    std::printf("Summary: %s\n", Shown(Printable(o.summary)).c_str());
  }
  StopIfSignalled();
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  InstallSignalHandlers();
  SetCleanup(RemoveLiveTemporaries);

  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed.error.empty()) Fail(kRefused, parsed.error);
  if (parsed.options.version) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  const Options& o = parsed.options;
  if (!o.check.empty()) {
    // What a check would not use is refused, never ignored.
    if (!o.out.empty() || !o.folder.empty() || !o.sign.empty() || !o.password_file.empty() ||
        !o.timestamps.empty() || !o.certificate.empty() || !o.pkcs11_module.empty() ||
        !o.sign_command.empty() || o.dry_run || o.force || o.discard_changes || o.allow_missing ||
        o.require_signed || !o.summary.empty()) {
      Fail(kRefused,
           "--check TARGET checks a medium made earlier; it goes without --out, --folder, --sign, "
           "--sign-command, --certificate, --pkcs11-module, --password-file, --timestamp, --dry-run, "
           "--force, --discard-changes, --allow-missing, --require-signed and --summary");
    }
    if (!o.ca.empty() && !IsReadableFile(o.ca))
      Fail(kRefused, "the trusted roots file " + Printable(o.ca) + " cannot be read");
    if (!o.launcher.empty() && o.setups.empty())
      Fail(kRefused, "--launcher goes with --setups: a check without them goes by the medium's own list");
    return RunCheck(o);
  }
  return Run(o);
}
