#include "medium/src/sign/key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "medium/src/content/names.h"
#include "medium/src/io/io.h"
#include "medium/src/io/process.h"
#include "medium/src/sign/command.h"

namespace medium {
namespace {

const std::string kSecretPath = "/dev/fd/" + std::to_string(kSecretFd);

bool Contains(std::string text, const std::string& what) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(what) != std::string::npos;
}

// Where OpenSSL keeps its engines, as `openssl version -e` says; "" if it
// does not say.
std::string EnginesFolder() {
  const ChildResult version = RunChild({"openssl", "version", "-e"}, {});
  const auto open = version.output.find('"');
  const auto close = open == std::string::npos ? open : version.output.find('"', open + 1);
  if (version.status != 0 || close == std::string::npos) return "";
  return version.output.substr(open + 1, close - open - 1);
}

// libp11's engine, which osslsigncode 2.5 to 2.9 (Debian 12 and 13) reach
// a token through; "" when it is not installed.
std::string TokenEngine() {
  static const std::string engine = [] {
    const std::string path = EnginesFolder() + "/pkcs11.so";
    return IsReadableFile(path) ? path : std::string();
  }();
  return engine;
}

// p11-kit's proxy, the engine's own default, beside OpenSSL's engines
// folder: a module that reaches every module registered with p11-kit.
std::string ProxyModule() {
  return std::filesystem::path(EnginesFolder()).parent_path() / "p11-kit-proxy.so";
}

const char kNoEngine[] =
    "signing with a token needs libp11's PKCS#11 engine for OpenSSL (Debian libengine-pkcs11-openssl), "
    "which is not installed";

// The engine reads its module from the environment where no option can
// give it (openssl's commands); without one it takes p11-kit's, which
// reaches every module registered with p11-kit.
std::vector<std::string> ModuleEnvironment(const SigningKey& key) {
  if (key.module.empty()) return {};
  return {"PKCS11_MODULE_PATH=" + key.module};
}

// The lines that say what went wrong, from the end of a child's output.
std::vector<std::string> Tail(const std::vector<std::string>& heading, const std::string& output, int count) {
  std::vector<std::string> lines = heading;
  for (const auto& line : Lines(output, count)) lines.push_back(line);
  return lines;
}

// The certificate's public key, or "" when it cannot be read.
std::string CertificateKey(const std::string& certificate) {
  const ChildResult read = RunChild({"openssl", "x509", "-in", certificate, "-noout", "-pubkey"}, {});
  return read.status == 0 ? read.output : "";
}

}  // namespace

bool IsTokenUri(const std::string& sign) { return sign.starts_with("pkcs11:"); }

std::vector<std::string> CheckSigningOptions(const Options& o) {
  std::vector<std::string> lines;
  if (!o.sign_command.empty()) {
    lines = CheckSignCommand(o.sign_command);
    if (!o.sign.empty()) lines.push_back("--sign and --sign-command are two ways to sign: give one");
    // The service holds the key and its secret, and time-stamps as it is told.
    if (!o.password_file.empty() || !o.timestamps.empty() || !o.certificate.empty() ||
        !o.pkcs11_module.empty())
      lines.push_back(
          "--password-file, --timestamp, --certificate and --pkcs11-module go with --sign; a signing command "
          "reaches its key, and its time-stamp server, itself");
    if (!o.ca.empty() && !IsReadableFile(o.ca))
      lines.push_back("the trusted roots file " + Printable(o.ca) + " cannot be read");
    return lines;
  }
  if (o.sign.empty()) {
    if (!o.password_file.empty() || !o.timestamps.empty() || !o.certificate.empty() ||
        !o.pkcs11_module.empty())
      lines.push_back("--password-file, --timestamp, --certificate and --pkcs11-module go with --sign");
    if (!o.ca.empty() && !IsReadableFile(o.ca))
      lines.push_back("the trusted roots file " + Printable(o.ca) + " cannot be read");
    return lines;
  }
  // Any readable file but a folder: a pipe such as <(command) will do.
  struct stat password_stat = {};
  if (!o.password_file.empty() &&
      (::stat(o.password_file.c_str(), &password_stat) != 0 || S_ISDIR(password_stat.st_mode) ||
       ::access(o.password_file.c_str(), R_OK) != 0)) {
    lines.push_back("the password file " + Printable(o.password_file) + " cannot be read");
  }
  if (o.password_file.empty() && std::getenv("INSTALAR_SIGN_PASSWORD") == nullptr) {
    lines.push_back("--sign needs the " + std::string(IsTokenUri(o.sign) ? "PIN" : "password") +
                    ": --password-file FILE or INSTALAR_SIGN_PASSWORD");
  }
  if (IsTokenUri(o.sign)) {
    if (o.certificate.empty()) {
      lines.push_back("a key on a token (--sign " + Printable(o.sign) +
                      ") needs its certificate chain: --certificate FILE (PEM, the signer's first)");
    } else if (!IsReadableFile(o.certificate)) {
      lines.push_back("the certificate " + Printable(o.certificate) + " cannot be read");
    }
    if (!o.pkcs11_module.empty() && !IsReadableFile(o.pkcs11_module))
      lines.push_back("the PKCS#11 module " + Printable(o.pkcs11_module) + " cannot be read");
    if (TokenEngine().empty()) lines.push_back(kNoEngine);
  } else {
    if (!IsReadableFile(o.sign)) lines.push_back("the certificate " + Printable(o.sign) + " cannot be read");
    if (!o.certificate.empty() || !o.pkcs11_module.empty())
      lines.push_back(
          "--certificate and --pkcs11-module go with a key on a token (--sign pkcs11:...); a PKCS#12 file "
          "holds its own certificate");
  }
  if (!o.ca.empty() && !IsReadableFile(o.ca))
    lines.push_back("the trusted roots file " + Printable(o.ca) + " cannot be read");
  return lines;
}

int SecretPipe(const std::string& secret) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  std::size_t written = 0;
  while (written < secret.size()) {
    const ssize_t n = ::write(ends[1], secret.data() + written, secret.size() - written);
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

std::vector<std::string> KeyFailure(const SigningKey& key, const std::string& output) {
  const std::string secret = (key.token ? "the PIN for " : "the password for ") + Printable(key.shown);
  if (!key.token) {
    if (Contains(output, "invalid password") || Contains(output, "mac verify")) return {secret + " is wrong"};
    return {};
  }
  if (Contains(output, "pin incorrect")) return {secret + " is wrong"};
  if (Contains(output, "pin locked")) return {secret + " is locked: too many wrong ones were tried"};
  if (Contains(output, "unable to load pkcs#11 module") || Contains(output, "unable to load module")) {
    const std::string module =
        key.module.empty() ? std::string("p11-kit's (no --pkcs11-module)") : Printable(key.module_shown);
    std::vector<std::string> lines = {"the PKCS#11 module " + module + " cannot be loaded:"};
    // The loader's own word: "...: invalid ELF header".
    for (const auto& line : Lines(output, 1000)) {
      if (!key.module.empty() && line.starts_with(key.module + ":")) lines.push_back("  " + line);
    }
    const auto last = Lines(output, 1);
    if (lines.size() == 1 && !last.empty()) lines.push_back("  " + last.front());
    return lines;
  }
  if (Contains(output, "object not found") || Contains(output, "private key was not found"))
    return {"no private key at " + Printable(key.shown) + " on any token the module offers"};
  return {};
}

std::vector<std::string> CheckKey(const SigningKey& key) {
  if (key.secret.size() > kLongestSecret)
    return {"the " + key.SecretName() + " for " + Printable(key.shown) + " is longer than 16384 bytes"};
  const int secret = SecretPipe(key.secret);
  if (secret < 0)
    return {std::string("cannot hand the ") + key.SecretName() + " over: " + std::strerror(errno)};
  if (!key.token) {
    const ChildResult check =
        RunChild({"openssl", "pkcs12", "-in", key.key, "-passin", "file:" + kSecretPath, "-noout"},
                 {{kSecretFd, secret}});
    ::close(secret);
    if (check.status == 0) return {};
    const auto failure = KeyFailure(key, check.output);
    if (!failure.empty()) return failure;
    return Tail({Printable(key.shown) + " is not a readable PKCS#12 certificate file:"}, check.output, -3);
  }
  // The key's public half, read from the token once the PIN opened it:
  // the certificate must hold the same.
  const std::string certificate = CertificateKey(key.certificate);
  if (certificate.empty()) {
    ::close(secret);
    return {"the certificate " + Printable(key.certificate_shown) + " is not a readable PEM certificate"};
  }
  const ChildResult check = RunChild({"openssl", "pkey", "-engine", "pkcs11", "-inform", "ENGINE", "-in",
                                      key.key, "-passin", "file:" + kSecretPath, "-pubout"},
                                     {{kSecretFd, secret}}, 0, ModuleEnvironment(key));
  ::close(secret);
  const auto failure = KeyFailure(key, check.output);
  if (!failure.empty()) return failure;
  const auto begin = check.output.find("-----BEGIN PUBLIC KEY-----");
  if (check.status != 0 || begin == std::string::npos)
    return Tail({"the key " + Printable(key.shown) + " cannot be read from the token:"}, check.output, 3);
  if (check.output.substr(begin) != certificate) {
    return {"the key " + Printable(key.shown) + " is not the key of the certificate " +
            Printable(key.certificate_shown) + " (its first certificate must be the signer's)"};
  }
  return {};
}

std::vector<std::string> KeyArguments(const SigningKey& key) {
  if (!key.token) return {"-pkcs12", key.key, "-readpass", kSecretPath};
  // osslsigncode takes the engine by its name with a module given, on 2.5
  // and 2.9 alike; 2.5 cannot load it by its path.
  return {"-pkcs11module", key.module.empty() ? ProxyModule() : key.module,
          "-certs",        key.certificate,
          "-key",          key.key,
          "-readpass",     kSecretPath};
}

}  // namespace medium
