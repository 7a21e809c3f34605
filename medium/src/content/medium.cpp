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

// The key --sign names, as the plan resolved it, with its password or PIN.
SigningKey KeyOf(const Plan& plan) {
  const Options& o = plan.asked;
  SigningKey key;
  key.token = IsTokenUri(o.sign);
  key.shown = o.sign;
  key.key = key.token ? o.sign : plan.certificate.place.string();
  key.certificate_shown = plan.chain.shown;
  key.certificate = plan.chain.empty() ? "" : plan.chain.place.string();
  key.module_shown = plan.module.shown;
  key.module = plan.module.empty() ? "" : plan.module.place.string();
  if (!o.password_file.empty()) {
    key.secret = ReadPasswordFile(o.password_file);
  } else if (const char* password = std::getenv("INSTALAR_SIGN_PASSWORD")) {
    key.secret = password;
  } else {
    // Told with the plan's refusals already; the variable may have gone since.
    Fail(kRefused, key.token ? "--sign needs the PIN: --password-file FILE or INSTALAR_SIGN_PASSWORD"
                             : "--sign needs the password: --password-file FILE or INSTALAR_SIGN_PASSWORD");
  }
  return key;
}

// Who signed, until when the certificate holds, and the time stamp that
// keeps the signature valid after that; a dry run only says that the key
// opened.
void PrintSigned(const Options& o, const Signed& result) {
  if (o.dry_run && !o.sign_command.empty()) {
    std::printf("Signing checked: the signing command can be run; it was not\n");
    return;
  }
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

// The launcher signed as the plan asks, by its key or a signing command;
// its bytes then go on the medium from memory. A dry run only checks the
// key.
void Sign(const Plan& plan, Item& launcher, Signed* signature) {
  const Options& o = plan.asked;
  SignRequest request;
  request.launcher = launcher.source;
  request.command = o.sign_command;
  if (!o.sign.empty()) request.key = KeyOf(plan);
  request.timestamps = o.timestamps;
  request.ca = plan.roots.empty() ? "" : plan.roots.place.string();
  request.dry_run = o.dry_run;
  Signed result = SignLauncher(request);
  if (!result.error.empty()) Fail(result.status, result.error);
  PrintSigned(o, result);
  if (o.dry_run) return;
  launcher.source.clear();
  launcher.contents = std::move(result.bytes);
  launcher.size = launcher.contents.size();
  if (signature != nullptr) *signature = std::move(result);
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

Content MakeMedium(const Plan& plan, Signed* signature) {
  Item launcher = LauncherItem(plan.launcher);
  struct stat launcher_stat = {};
  if (::stat(launcher.source.c_str(), &launcher_stat) != 0)
    Fail(kRefused, "the launcher " + plan.launcher.named + " cannot be read");
  const std::time_t date = DateOf(std::max(plan.scan.newest, launcher_stat.st_mtime));
  if (!plan.asked.sign.empty() || !plan.asked.sign_command.empty()) Sign(plan, launcher, signature);
  Content content = MakeContent(plan.scan.items, launcher, date, plan.asked.label);
  PrintListing(content);
  return content;
}

}  // namespace medium
