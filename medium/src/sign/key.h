// The key a signature is made with, and the secret that opens it: a
// PKCS#12 file and its password, or a key on a token (a USB token, an HSM,
// a signing service's PKCS#11 module) named by a PKCS#11 URI (RFC 7512),
// its certificate chain from a file, and the token's PIN. osslsigncode
// reaches a token through libp11's PKCS#11 engine; the secret reaches
// every child through a pipe, /dev/fd/3, never a file or a command line.
#pragma once

#include <string>
#include <vector>

#include "medium/src/cli/options.h"

namespace medium {

struct SigningKey {
  bool token = false;
  std::string shown;        // as given to --sign
  std::string key;          // the PKCS#12 file resolved, or the URI
  std::string certificate;  // a token's chain, resolved; shown as given
  std::string certificate_shown;
  std::string module;  // a token's PKCS#11 module resolved, or "" for p11-kit's
  std::string module_shown;
  std::string secret;  // the password or the PIN
  // What the secret is called in messages: "password" or "PIN".
  std::string SecretName() const { return token ? "PIN" : "password"; }
};

// Whether --sign names a key on a token.
bool IsTokenUri(const std::string& sign);

// What is wrong with the signing options as given, before anything is
// read: the lines of a refusal, or none.
std::vector<std::string> CheckSigningOptions(const Options& o);

// Longer than a pipe holds at once, it would block the writing.
constexpr std::size_t kLongestSecret = 16384;
constexpr int kSecretFd = 3;

// A pipe already holding `secret`, its writing end closed: the child reads
// it from /dev/fd/3 as if from a file. Returns the reading end or -1.
int SecretPipe(const std::string& secret);

// The key opened with its secret and, on a token, matched with its
// certificate: nothing is signed. The lines of a refusal, or none.
std::vector<std::string> CheckKey(const SigningKey& key);

// osslsigncode's arguments that choose the key, its secret read from
// /dev/fd/3; a token's need the environment `KeyEnvironment` gives.
std::vector<std::string> KeyArguments(const SigningKey& key);

// What a failed signing said about the key, as a refusal's lines; none
// when the failure was not the key's.
std::vector<std::string> KeyFailure(const SigningKey& key, const std::string& output);

}  // namespace medium
