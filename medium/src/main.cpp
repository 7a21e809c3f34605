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
#include "medium/src/signals.h"
#include "medium/src/source.h"

namespace fs = std::filesystem;
using namespace medium;

namespace {

[[noreturn]] void Fail(const std::vector<std::string>& lines) {
  RunCleanup();
  std::fflush(stdout);
  for (const auto& line : lines) std::fprintf(stderr, "medium: %s\n", line.c_str());
  std::exit(1);
}
[[noreturn]] void Fail(const std::string& line) { Fail(std::vector<std::string>{line}); }

std::vector<std::string> Indented(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back("  " + line);
  return out;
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
  if (!file) Fail("the password file " + shown + " cannot be read");
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string password = bytes.str();
  if (password.empty()) {
    Fail("the password file " + shown + " is empty: put the certificate's password in it");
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
    Fail("SOURCE_DATE_EPOCH must be a number of seconds");
  }
  // A file's date on ISO 9660 holds the years 1900 to 2155; 1970 is the
  // first that can be given.
  const long long seconds = std::stoll(text);
  if (seconds > kLastIsoSecond) {
    Fail("SOURCE_DATE_EPOCH " + text + " lies after 2155, the last year ISO 9660 can hold (at most " +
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
    std::printf("  %10s  %s\n", HumanSize(file->size).c_str(), file->path.c_str());
  }
  std::printf("  %10s  %s (the medium's checksums)\n", HumanSize(ListSize(content)).c_str(), kChecksumList);
}

// The setups read and checked; fails with every problem listed.
Scan ReadSetups(const std::string& shown, const fs::path& setups, bool allow_missing) {
  Scan scan = ScanSetups(setups);
  std::vector<std::string> problems;
  if (!scan.unusable.empty()) {
    problems.push_back(
        "these cannot go on the medium (a link that leads nowhere or in a loop, or what is not a file):");
    for (const auto& line : Indented(scan.unusable)) problems.push_back(line);
  }
  if (!scan.bad_names.empty()) {
    problems.push_back(
        "these names cannot be held on the medium as they are (Joliet or Windows); rename them:");
    for (const auto& line : Indented(scan.bad_names)) problems.push_back(line);
  }
  if (!scan.clashes.empty()) {
    problems.push_back("these names differ only in case, which Windows cannot tell apart:");
    for (const auto& line : scan.clashes) problems.push_back(line);
  }
  if (!problems.empty()) Fail(problems);

  std::string own = OwnTopFile(scan.items);
  for (const auto& item : scan.items) {
    if (own.empty() && item.path == kChecksumList) own = item.path;
  }
  if (!own.empty()) {
    std::string lower = own;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    Fail("the setups folder holds its own " + own + "; this command puts " + lower + " on the medium");
  }

  const SetupCheck check = CheckSetups(scan.items);
  if (!check.wrong_case.empty()) {
    std::vector<std::string> lines = {
        "these setups differ in case from what the launcher looks for; Windows would find them, Linux and "
        "Rock "
        "Ridge readers would not:"};
    for (const auto& line : Indented(check.wrong_case)) lines.push_back(line);
    Fail(lines);
  }
  if (!check.missing.empty()) {
    if (!allow_missing) {
      std::vector<std::string> lines = {"these setups are missing from " + shown +
                                        " (their entries would show \"Error No. 53\"):"};
      for (const auto& line : Indented(check.missing)) lines.push_back(line);
      lines.push_back("add them, or use --allow-missing to make the medium without them");
      Fail(lines);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "medium: without these setups (their entries will show \"Error No. 53\"):\n");
    for (const auto& line : check.missing) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  return scan;
}

void CheckSetupsFolder(const std::string& shown) {
  struct stat s = {};
  if (::stat(shown.c_str(), &s) != 0) Fail("the setups folder " + shown + " does not exist");
  if (!S_ISDIR(s.st_mode)) Fail("the setups folder " + shown + " is not a folder");
  if (::access(shown.c_str(), R_OK | X_OK) != 0) Fail("the setups folder " + shown + " cannot be read");
}

Item LauncherItem(const std::string& shown) {
  if (!IsReadableFile(shown)) Fail("the launcher " + shown + " cannot be read");
  Item launcher;
  launcher.source = Resolve(shown);
  struct stat s = {};
  if (::stat(launcher.source.c_str(), &s) != 0) Fail("the launcher " + shown + " cannot be read");
  NoteSource(launcher, s);
  return launcher;
}

int RunCheck(const Options& o) {
  struct stat s = {};
  if (::stat(o.check.c_str(), &s) != 0) Fail("there is nothing to check at " + o.check);
  std::vector<Damage> damaged;
  if (S_ISDIR(s.st_mode) && o.setups.empty()) {
    // By the checksum list written with it.
    const int dir = ::open(o.check.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail("the folder " + o.check + " cannot be read");
    Progress progress("Checking the folder", 0);
    std::string error;
    const auto show_progress = [&](std::uint64_t done, std::uint64_t) { progress.Update(done); };
    damaged = CheckFolderSums(dir, show_progress, error);
    ::close(dir);
    if (!error.empty()) Fail(o.check + ": " + error);
    progress.Finish();
  } else if (S_ISDIR(s.st_mode)) {
    CheckSetupsFolder(o.setups);
    Scan scan = ReadSetups(o.setups, Resolve(o.setups), true);
    Item launcher;
    if (!o.launcher.empty()) launcher = LauncherItem(o.launcher);
    const Content content = MakeContent(std::move(scan.items), launcher, 0, o.label);
    std::uint64_t total = 0;
    for (const auto& item : content.items) total += item.size;
    const int dir = ::open(o.check.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail("the folder " + o.check + " cannot be read");
    Progress progress("Checking the folder", total);
    damaged = VerifyFolder(
        content, dir, [&](std::uint64_t done, std::uint64_t) { progress.Update(done); },
        o.launcher.empty() ? "instalar.exe" : "");
    // Without it, the launcher is checked by the medium's own list.
    if (o.launcher.empty()) {
      std::string error;
      for (auto& damage : CheckFolderSums(
               dir, [&](std::uint64_t, std::uint64_t) { progress.Update(0); }, error, "instalar.exe")) {
        damaged.push_back(std::move(damage));
      }
      if (!error.empty()) {
        damaged.push_back({"instalar.exe", "cannot be checked without " + std::string(kChecksumList) +
                                               ": give the launcher with --launcher FILE"});
      }
    }
    // Nothing there that should not be.
    std::set<std::string> files = {kChecksumList}, folders;
    for (const auto& item : content.items) (item.directory ? folders : files).insert(item.path);
    for (auto& damage : Unexpected(dir, files, folders, "", IsMountRoot(dir))) {
      if (damage.reason != "is not a file") damaged.push_back(std::move(damage));
    }
    progress.Finish();
    ::close(dir);
  } else if (S_ISREG(s.st_mode) || S_ISBLK(s.st_mode)) {
    Progress progress("Checking", S_ISREG(s.st_mode) ? static_cast<std::uint64_t>(s.st_size) : 0);
    const CheckResult result =
        CheckImage(o.check, nullptr, nullptr, [&](std::uint64_t done, std::uint64_t total) {
          if (total != 0 && s.st_size == 0) progress = Progress("Checking", total);
          progress.Update(done);
        });
    progress.Finish();
    // A damaged session names the files it holds that are damaged too.
    if (!result.error.empty()) {
      std::vector<std::string> lines = {
          result.error.find(o.check) != std::string::npos ? result.error : o.check + ": " + result.error};
      for (const auto& damage : result.damaged) lines.push_back("  " + damage.path + ": " + damage.reason);
      Fail(lines);
    }
    damaged = result.damaged;
  } else {
    Fail(o.check + " is neither an image, a disc nor a folder");
  }
  if (!damaged.empty()) {
    std::vector<std::string> lines = {o.check + " is damaged:"};
    for (const auto& damage : damaged) lines.push_back("  " + damage.path + ": " + damage.reason);
    Fail(lines);
  }
  std::printf("%s: ok\n", o.check.c_str());
  return 0;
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

// What is asked for, checked before anything is read.
void CheckAsked(const Options& o) {
  if (o.setups.empty()) Fail("--setups DIR is required");
  if (o.out.empty() && o.folder.empty() && !o.dry_run) {
    Fail("say where the medium goes: --out FILE.iso or --folder DIR");
  }
  CheckSetupsFolder(o.setups);

  // ISO 9660 allows d-characters (A-Z 0-9 _) and 32 of them; Joliet, whose
  // label Windows shows, 16.
  if (!std::regex_match(o.label, std::regex("[A-Z0-9_]{1,16}"))) {
    Fail("the volume label \"" + o.label +
         "\" is not valid: use 1 to 16 characters of A-Z, 0-9 and _ (ISO 9660 allows no others, Joliet no "
         "more "
         "than 16)");
  }

  if (!o.out.empty()) {
    // The image, and its checksum beside it.
    for (const std::string& file : {o.out, SidecarName(o.out)}) {
      if (!Exists(file)) continue;
      if (!o.force) Fail(file + " already exists; use --force to replace it");
      struct stat s = {};
      if (::stat(file.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) Fail(file + " is a folder, not a file");
      if (::stat(file.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
        Fail(file + " is not a plain file; an image is written to a file (burn it to a disc afterwards)");
      }
    }
  }
  for (const std::string* target : {&o.out, &o.folder}) {
    if (target->empty()) continue;
    const std::string parent = ShownParent(*target);
    struct stat s = {};
    if (::stat(parent.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
      Fail("the folder " + parent + " for " + *target + " does not exist");
    }
  }
  if (!o.out.empty()) {
    const std::string name = fs::path(o.out).filename().string();
    if (!(name.ends_with(".iso") || name.ends_with(".ISO")))
      Fail("the image name " + o.out + " should end in .iso");
  }

  if (!o.sign.empty()) {
    // Any readable file but a folder: a pipe such as <(command) will do.
    struct stat password_stat = {};
    if (!o.password_file.empty() &&
        (::stat(o.password_file.c_str(), &password_stat) != 0 || S_ISDIR(password_stat.st_mode) ||
         ::access(o.password_file.c_str(), R_OK) != 0)) {
      Fail("the password file " + o.password_file + " cannot be read");
    }
    if (!IsReadableFile(o.sign)) Fail("the certificate " + o.sign + " cannot be read");
    if (!o.ca.empty() && !IsReadableFile(o.ca)) Fail("the trusted roots file " + o.ca + " cannot be read");
  } else if (!o.password_file.empty() || !o.timestamp.empty() || !o.ca.empty()) {
    Fail("--password-file, --timestamp and --ca go with --sign");
  }
  if (o.launcher.empty()) Fail("--launcher FILE is required (medium/build.sh gives the default one)");
}

// The setups, read first: what their links lead to is an input too.
Scan ScanInputs(const Options& o) {
  const fs::path setups = Resolve(o.setups);
  return ReadSetups(o.setups, setups, o.allow_missing);
}

// Nothing written may reach an input: where each result goes, checked
// against every input.
void ProtectInputs(const Options& o, const Scan& scan, Targets& t) {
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
  const std::pair<const char*, const std::string*> files[] = {{"the launcher", &o.launcher},
                                                              {"the certificate", &o.sign},
                                                              {"the password file", &o.password_file},
                                                              {"the trusted roots file", &o.ca}};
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
    for (const fs::path& place : {resolved, itself}) {
      const std::string reason = Reaches(*target, place, is_folder, inputs);
      if (!reason.empty()) Fail(reason);
    }
    if (!is_folder) {
      const std::string sidecar = SidecarName(*target);
      const std::string reason = Reaches(sidecar, ResolveParent(sidecar), false, inputs);
      if (!reason.empty()) Fail(reason);
    }
    // A link at the image's name is replaced, never written through; a
    // folder's link leads to where the folder is written.
    (is_folder ? folder_path : out_path) = is_folder ? resolved : itself;
  }
  if (out_path && Exists(out_path->string()) && IsMountPoint(*out_path)) {
    Fail(o.out + " is a mount point; an image cannot be put in its place");
  }
  if (out_path && folder_path && (Within(*out_path, *folder_path) || Within(*folder_path, *out_path))) {
    Fail("the image " + o.out + " lies inside the folder " + o.folder + "; give them separate places");
  }
  if (folder_path) {
    plan = PlanFolder(*folder_path, o.folder, o.force);
    if (!plan.error.empty()) {
      std::vector<std::string> lines;
      std::istringstream text(plan.error);
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      Fail(lines);
    }
  }
  if (out_path && ::access(out_path->parent_path().c_str(), W_OK | X_OK) != 0) {
    Fail("the folder " + ShownParent(o.out) + " for " + o.out + " is not writable");
  }
  if (folder_path && ::access(plan.writes_in.c_str(), W_OK | X_OK) != 0) {
    Fail("the folder " + (plan.mode == FolderMode::kInto ? o.folder : ShownParent(o.folder)) + " for " +
         o.folder + " is not writable");
  }
}

// The launcher, signed if asked, and what the medium holds, listed.
Content MakeMedium(const Options& o, Scan scan) {
  Item launcher = LauncherItem(o.launcher);
  struct stat launcher_stat = {};
  if (::stat(launcher.source.c_str(), &launcher_stat) != 0)
    Fail("the launcher " + o.launcher + " cannot be read");
  const std::time_t date = DateOf(std::max(scan.newest, launcher_stat.st_mtime));

  if (!o.sign.empty()) {
    SignRequest request;
    request.launcher = launcher.source;
    request.pfx = o.sign;
    request.pfx_path = Resolve(o.sign);
    if (!o.password_file.empty()) {
      request.password = ReadPasswordFile(o.password_file);
    } else if (const char* password = std::getenv("INSTALAR_SIGN_PASSWORD")) {
      request.password = password;
    } else {
      Fail("--sign needs the password: --password-file FILE or INSTALAR_SIGN_PASSWORD");
    }
    request.timestamp = o.timestamp;
    request.ca = o.ca.empty() ? "" : Resolve(o.ca).string();
    Signed result = SignLauncher(request);
    if (!result.error.empty()) Fail(result.error);
    std::printf("Signed instalar.exe: %s\n", result.subject.c_str());
    launcher.source.clear();
    launcher.contents = std::move(result.bytes);
    launcher.size = launcher.contents.size();
  }

  Content content = MakeContent(std::move(scan.items), launcher, date, o.label);
  PrintListing(content);
  return content;
}

// Sizes and room, for every output before any is written. False when that
// was all that was asked (--dry-run).
bool SizeAndRoom(const Options& o, const Content& content, Targets& t) {
  auto& out_path = t.out_path;
  auto& folder_path = t.folder_path;
  auto& plan = t.plan;
  std::uint64_t& image_bytes = t.image_bytes;
  Fits& fits = t.fits;
  if (out_path || o.dry_run) {
    std::string error;
    const auto size = ImageSize(content, error);
    if (!size) Fail({"could not work out the image size:", error});
    image_bytes = *size;
    fits = MediaFor(image_bytes);
    if (fits.media.empty()) {
      Fail("the image would take " + HumanSize(image_bytes) + " (" + std::to_string(image_bytes) +
           " bytes), more than a DVD-9 holds (" + std::to_string(4173824ull * 2048) +
           " bytes); it fits no medium");
    }
    if (o.dry_run) {
      std::printf("Image size: %s (%llu bytes)\n", HumanSize(image_bytes).c_str(),
                  static_cast<unsigned long long>(image_bytes));
      std::printf("%s\n", FitsLine(fits).c_str());
      return false;
    }
  }
  std::uint64_t& folder_bytes = t.folder_bytes;
  if (folder_path) {
    const auto big = OnFat(plan.writes_in) ? TooBigForFat(content) : std::vector<std::string>{};
    if (!big.empty()) {
      std::vector<std::string> lines = {o.folder + " lies on FAT, which holds no file of 4 GiB or more:"};
      for (const auto& line : Indented(big)) lines.push_back(line);
      lines.push_back("split them, or format the stick as exFAT or NTFS");
      Fail(lines);
    }
    struct statvfs s = {};
    const std::uint64_t block =
        ::statvfs(plan.writes_in.c_str(), &s) == 0 && s.f_bsize > 0 ? s.f_bsize : 4096;
    folder_bytes = FolderBytes(content, block);
  }
  if (out_path) {
    const fs::path in = out_path->parent_path();
    std::uint64_t need = image_bytes;
    if (folder_path && DeviceOf(plan.writes_in) == DeviceOf(in)) need += folder_bytes;
    const std::uint64_t room = FreeRoom(in);
    if (room < need) {
      Fail("not enough room for " + o.out + ": the image needs " + HumanSize(image_bytes) +
           (need > image_bytes ? " and the folder " + HumanSize(folder_bytes) : "") + ", " +
           ShownParent(o.out) + " has " + HumanSize(room) + " free");
    }
  }
  if (folder_path) {
    const std::uint64_t room = FreeRoom(plan.writes_in);
    if (room < folder_bytes) {
      Fail("not enough room for " + o.folder + ": the medium needs " + HumanSize(folder_bytes) + ", " +
           (plan.mode == FolderMode::kInto ? o.folder : ShownParent(o.folder)) + " has " + HumanSize(room) +
           " free");
    }
  }
  return true;
}

// The steps in turn: what is asked, the scan, the inputs protected, the
// medium's content, sizes and room, then each result written, checked and
// put in place.
int Run(const Options& o) {
  CheckAsked(o);
  Scan scan = ScanInputs(o);
  Targets targets;
  ProtectInputs(o, scan, targets);
  const Content content = MakeMedium(o, std::move(scan));
  if (!SizeAndRoom(o, content, targets)) return 0;
  std::vector<std::unique_ptr<Result>> results;
  if (targets.out_path)
    results.push_back(NewImageResult(content, *targets.out_path, o.out, targets.image_bytes,
                                     FitsLine(targets.fits), o.force));
  if (targets.folder_path)
    results.push_back(NewFolderResult(content, *targets.folder_path, o.folder, targets.plan));
  for (const auto& result : results) {
    const auto failed = Make(*result);
    if (!failed.empty()) Fail(failed);
    for (const auto& line : result->Summary()) std::printf("%s\n", line.c_str());
  }
  StopIfSignalled();
  return 0;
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
  if (!parsed.error.empty()) Fail(parsed.error);
  const Options& o = parsed.options;
  if (!o.check.empty()) {
    if (!o.out.empty() || !o.folder.empty() || !o.sign.empty() || o.dry_run) {
      Fail(
          "--check TARGET checks a medium made earlier; it goes without --out, --folder, --sign and "
          "--dry-run");
    }
    return RunCheck(o);
  }
  return Run(o);
}
