#include "medium/src/sign/sign.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "medium/src/io/place.h"
#include "medium/src/io/process.h"

namespace medium {
namespace {

constexpr int kPasswordFd = 3;
constexpr int kOutputFd = 4;

// A pipe already holding the password, its writing end closed: the child
// reads it from /dev/fd/3 as if from a file. Returns the reading end or -1.
int PasswordPipe(const std::string& password) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  std::size_t written = 0;
  while (written < password.size()) {
    const ssize_t n = ::write(ends[1], password.data() + written, password.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(ends[1]);
  return ends[0];
}

// The temporary folder the signed launcher is made in.
std::string TemporaryFolder() {
  const char* tmpdir = ::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

bool Contains(std::string text, const std::string& what) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(what) != std::string::npos;
}

}  // namespace

Signed SignLauncher(const SignRequest& request) {
  Signed result;
  // Longer than a pipe holds at once, it would block the writing.
  if (request.password.size() > 16384) {
    result.error = {"the password for " + request.pfx + " is longer than 16384 bytes"};
    return result;
  }
  const std::string password_path = "/dev/fd/" + std::to_string(kPasswordFd);

  int password = PasswordPipe(request.password);
  if (password < 0) {
    result.error = {std::string("cannot hand the password over: ") + std::strerror(errno)};
    return result;
  }
  ChildResult check =
      RunChild({"openssl", "pkcs12", "-in", request.pfx_path, "-passin", "file:" + password_path, "-noout"},
               {{kPasswordFd, password}});
  ::close(password);
  if (check.status != 0) {
    if (Contains(check.output, "invalid password") || Contains(check.output, "mac verify")) {
      result.error = {"the password for " + request.pfx + " is wrong"};
    } else {
      result.error = {request.pfx + " is not a readable PKCS#12 certificate file:"};
      for (const auto& line : Lines(check.output, -3)) result.error.push_back(line);
    }
    return result;
  }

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
  const std::string signed_path = TemporaryFolder() + "/" + folder.name() + "/instalar.exe";
  password = PasswordPipe(request.password);
  std::vector<std::string> sign = {"osslsigncode", "sign",        "-pkcs12", request.pfx_path,
                                   "-readpass",    password_path, "-h",      "sha256",
                                   "-n",           "Instalación"};
  if (!request.timestamp.empty()) {
    sign.push_back("-ts");
    sign.push_back(request.timestamp);
  }
  sign.insert(sign.end(), {"-in", request.launcher, "-out", signed_path});
  ChildResult signing = RunChild(sign, {{kPasswordFd, password}});
  if (password >= 0) ::close(password);
  const int output = ::openat(folder.fd(), "instalar.exe", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  folder.Remove();
  ::close(tmp);
  if (signing.status != 0 || output < 0) {
    if (output >= 0) ::close(output);
    result.error = {"signing the launcher failed:"};
    for (const auto& line : Lines(signing.output, 5)) result.error.push_back(line);
    return result;
  }
  const std::string output_path = "/dev/fd/" + std::to_string(kOutputFd);

  std::vector<std::string> verify = {"osslsigncode", "verify", "-in", output_path};
  if (!request.ca.empty()) {
    verify.push_back("-CAfile");
    verify.push_back(request.ca);
  }
  ChildResult verifying = RunChild(verify, {{kOutputFd, output}});
  if (verifying.status != 0) {
    ::close(output);
    result.error = {"the signed launcher does not verify:"};
    int shown = 0;
    for (const auto& line : Lines(verifying.output, 1000)) {
      if ((Contains(line, "fail") || Contains(line, "error")) && shown++ < 5) result.error.push_back(line);
    }
    return result;
  }
  for (const auto& line : Lines(verifying.output, 100000)) {
    const auto at = line.find("Subject:");
    if (at != std::string::npos) {
      result.subject = line.substr(line.find_first_not_of(" \t"));
      break;
    }
  }

  struct stat s = {};
  if (::fstat(output, &s) != 0) {
    ::close(output);
    result.error = {std::string("cannot read the signed launcher: ") + std::strerror(errno)};
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(s.st_size));
  std::size_t done = 0;
  while (done < result.bytes.size()) {
    const ssize_t n =
        ::pread(output, result.bytes.data() + done, result.bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(output);
  if (done != result.bytes.size()) result.error = {"cannot read the signed launcher back"};
  return result;
}

}  // namespace medium
