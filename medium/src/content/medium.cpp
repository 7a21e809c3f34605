#include "medium/src/content/medium.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "medium/src/cli/fail.h"
#include "medium/src/cli/format.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/content/scan.h"
#include "medium/src/content/setups.h"
#include "medium/src/sign/sign.h"

namespace medium {
namespace {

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

// The launcher signed as the plan asks; its bytes then go on the medium
// from memory.
void Sign(const Plan& plan, Item& launcher) {
  const Options& o = plan.asked;
  SignRequest request;
  request.launcher = launcher.source;
  request.pfx = o.sign;
  request.pfx_path = plan.certificate.place;
  if (!o.password_file.empty()) {
    request.password = ReadPasswordFile(o.password_file);
  } else if (const char* password = std::getenv("INSTALAR_SIGN_PASSWORD")) {
    request.password = password;
  } else {
    Fail(kRefused, "--sign needs the password: --password-file FILE or INSTALAR_SIGN_PASSWORD");
  }
  request.timestamp = o.timestamp;
  request.ca = plan.roots.empty() ? "" : plan.roots.place.string();
  Signed result = SignLauncher(request);
  if (!result.error.empty()) Fail(kRefused, result.error);
  std::printf("Signed instalar.exe: %s\n", result.subject.c_str());
  launcher.source.clear();
  launcher.contents = std::move(result.bytes);
  launcher.size = launcher.contents.size();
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

}  // namespace

Content MakeMedium(const Plan& plan) {
  Item launcher = LauncherItem(plan.launcher);
  struct stat launcher_stat = {};
  if (::stat(launcher.source.c_str(), &launcher_stat) != 0)
    Fail(kRefused, "the launcher " + plan.launcher.named + " cannot be read");
  const std::time_t date = DateOf(std::max(plan.scan.newest, launcher_stat.st_mtime));
  if (!plan.asked.sign.empty()) Sign(plan, launcher);
  Content content = MakeContent(plan.scan.items, launcher, date, plan.asked.label);
  PrintListing(content);
  return content;
}

}  // namespace medium
