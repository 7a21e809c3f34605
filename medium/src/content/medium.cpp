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
#include "medium/src/plan/asked.h"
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
  // The line end an editor saves after it is not part of it: one LF, or
  // CR LF as Windows editors save it.
  if (password.ends_with("\r\n")) {
    password.resize(password.size() - 2);
  } else if (password.ends_with('\n')) {
    password.pop_back();
  }
  if (password.empty()) {
    Fail(kRefused, "the password file " + shown + " is empty: put the certificate's password in it");
  }
  return password;
}

// SOURCE_DATE_EPOCH, checked with what was asked, or the newest input.
std::time_t DateOf(std::time_t newest_input) {
  std::string problem;
  const auto epoch = SourceDateEpoch(problem);
  if (!problem.empty()) Fail(kRefused, problem);
  return epoch ? *epoch : newest_input;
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
