#include "medium/src/sign/sign.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "medium/src/io/place.h"
#include "medium/src/io/process.h"
#include "medium/src/sign/command.h"
#include "medium/src/sign/timestamp.h"

namespace medium {
namespace {

constexpr int kOutputFd = 4;

// The temporary folder the signed launcher is made in.
std::string TemporaryFolder() {
  const char* tmpdir = ::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  const auto end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The signature made, without a time stamp: `out` written by osslsigncode.
std::vector<std::string> MakeSignature(const SignRequest& request, const std::string& out) {
  const int secret = SecretPipe(request.key.secret);
  if (secret < 0)
    return {"cannot hand the " + request.key.SecretName() + " over: " + std::string(std::strerror(errno))};
  std::vector<std::string> sign = {"osslsigncode", "sign"};
  for (auto& argument : KeyArguments(request.key)) sign.push_back(std::move(argument));
  sign.insert(sign.end(), {"-h", "sha256", "-n", "Instalación", "-in", request.launcher, "-out", out});
  const ChildResult signing = RunChild(sign, {{kSecretFd, secret}});
  ::close(secret);
  if (signing.status == 0) return {};
  const auto failure = KeyFailure(request.key, signing.output);
  if (!failure.empty()) return failure;
  std::vector<std::string> lines = {"signing the launcher failed:"};
  for (const auto& line : Lines(signing.output, 5)) lines.push_back(line);
  return lines;
}

// The signed launcher verified against the trusted roots, its time stamp
// too; what the signature says goes to `result`.
bool Verify(const SignRequest& request, int output, Signed& result) {
  std::vector<std::string> verify = {"osslsigncode", "verify", "-in", "/dev/fd/" + std::to_string(kOutputFd)};
  if (!request.ca.empty()) verify.insert(verify.end(), {"-CAfile", request.ca, "-TSA-CAfile", request.ca});
  const ChildResult verifying = RunChild(verify, {{kOutputFd, output}});
  if (verifying.status != 0) {
    result.error = {"the signed launcher does not verify:"};
    int shown = 0;
    for (const auto& line : Lines(verifying.output, 1000)) {
      const std::string lower = [&] {
        std::string text = line;
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
      }();
      if ((lower.find("fail") != std::string::npos || lower.find("error") != std::string::npos) &&
          shown++ < 5)
        result.error.push_back(line);
    }
    return false;
  }
  ReadVerified(verifying.output, result);
  return true;
}

bool ReadAll(int fd, std::string& bytes) {
  struct stat s = {};
  if (::fstat(fd, &s) != 0) return false;
  bytes.resize(static_cast<std::size_t>(s.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done == bytes.size();
}

}  // namespace

void ReadVerified(const std::string& output, Signed& result) {
  // The signer's block comes first; a time stamp's signers come after it.
  for (const auto& line : Lines(output, 100000)) {
    const std::string text = Trimmed(line);
    if (result.subject.empty() && text.starts_with("Subject:")) {
      result.subject = text;
    } else if (!result.subject.empty() && result.not_after.empty() && text.starts_with("notAfter")) {
      const auto colon = text.find(':');
      result.not_after = Trimmed(text.substr(colon + 1));
    } else if (result.timestamp.empty() && text.starts_with("Timestamp time:")) {
      result.timestamp = Trimmed(text.substr(15));
    } else if (result.timestamp.empty() && text.starts_with("The signature is timestamped:")) {
      // osslsigncode 2.5's words.
      result.timestamp = Trimmed(text.substr(29));
    }
  }
}

Signed SignLauncher(const SignRequest& request) {
  Signed result;
  if (request.command.empty()) result.error = CheckKey(request.key);
  if (!result.error.empty() || request.dry_run) return result;

  // osslsigncode writes only to a new file: one in a private folder (0700)
  // of the temporary ones, removed as soon as it is open again here.
  const int tmp = ::open(TemporaryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmp < 0) {
    result.error = {"cannot open the temporary folder " + TemporaryFolder() + ": " + std::strerror(errno)};
    return result;
  }
  RemoveStaleTemporaries(tmp, "instalar-signed");
  Temporary folder(tmp, "instalar-signed", Temporary::Kind::kFolder);
  if (!folder.error().empty()) {
    ::close(tmp);
    result.error = {"cannot make a folder for the signed launcher: " + folder.error()};
    return result;
  }
  const std::string in_folder = TemporaryFolder() + "/" + folder.name() + "/";
  const std::string unstamped = request.timestamps.empty() ? "instalar.exe" : "unstamped.exe";
  if (!request.command.empty()) {
    const CommandSigned made = SignWithCommand(request.command, request.launcher, in_folder + "unsigned.exe",
                                               in_folder + "instalar.exe", in_folder + "removed.exe");
    result.error = made.error;
    if (made.failed) result.status = kFailed;
  } else {
    result.error = MakeSignature(request, in_folder + unstamped);
  }
  if (result.error.empty() && !request.timestamps.empty()) {
    const Stamped stamped =
        AddTimestamp(in_folder + unstamped, in_folder + "instalar.exe", request.timestamps);
    result.timestamp_server = stamped.server;
    if (stamped.server.empty()) {
      result.status = kFailed;
      result.error = {"no time-stamp server gave the signature a time stamp:"};
      for (const auto& answer : stamped.answers) result.error.push_back("  " + answer);
    }
  }
  const int output = ::openat(folder.fd(), "instalar.exe", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  folder.Remove();
  ::close(tmp);
  if (!result.error.empty() || output < 0) {
    if (output >= 0) ::close(output);
    if (result.error.empty()) result.error = {"signing the launcher failed: osslsigncode wrote nothing"};
    return result;
  }
  if (Verify(request, output, result) && !ReadAll(output, result.bytes))
    result.error = {"cannot read the signed launcher back"};
  ::close(output);
  return result;
}

}  // namespace medium
