// The command line of `medium/build.sh`, which hands its arguments here as
// they are.
#pragma once

#include <string>
#include <vector>

#include "medium/src/content/content.h"

namespace medium {

struct Options {
  std::string setups;
  std::string out;
  std::string folder;
  std::string launcher;
  std::string label = kDefaultLabel;
  // Whether --label was given: a check uses it only against the setups.
  bool label_given = false;
  std::string sign;
  std::string sign_command;
  std::string certificate;
  std::string pkcs11_module;
  std::string password_file;
  // Tried in the order given.
  std::vector<std::string> timestamps;
  std::string ca;
  std::string check;
  std::string summary;
  bool allow_missing = false;
  bool force = false;
  bool discard_changes = false;
  bool dry_run = false;
  bool require_signed = false;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  // One line for each argument that is wrong, saying what to do; empty
  // when all is well. All of them: a run names every problem at once.
  std::vector<std::string> errors;
};

// Every value is taken as it is, one beginning with "-" included: it is
// the value of the option before it.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// What --help prints: where the options are first written down. The
// reference in docs/medium.md is checked against it by a test.
extern const char kUsage[];

// What --version prints: the project's version and, when the build was
// configured in a git checkout, its commit.
extern const char kVersion[];

}  // namespace medium
