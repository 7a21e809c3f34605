#include "medium/src/cli/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace medium {
namespace {

// What the parser refuses, a line each.
std::string Said(const ParsedOptions& parsed) {
  std::string said;
  for (const auto& error : parsed.errors) said += error + "\n";
  return said;
}

TEST(ParseOptions, TakesEveryOptionAndValuesBeginningWithADash) {
  const auto parsed = ParseOptions(
      {"--setups",    "-setups dir", "--out", "-x.iso", "--folder",        "--force",         "--launcher",
       "l.exe",       "--label",     "DISCO", "--sign", "k.pfx",           "--password-file", "-p",
       "--timestamp", "http://ts",   "--ca",  "ca.pem", "--allow-missing", "--force",         "--dry-run"});
  ASSERT_EQ(Said(parsed), "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.setups, "-setups dir");
  EXPECT_EQ(o.out, "-x.iso");
  EXPECT_EQ(o.folder, "--force");  // a value, though it looks like an option
  EXPECT_EQ(o.launcher, "l.exe");
  EXPECT_EQ(o.label, "DISCO");
  EXPECT_EQ(o.sign, "k.pfx");
  EXPECT_EQ(o.password_file, "-p");
  EXPECT_EQ(o.timestamps, std::vector<std::string>{"http://ts"});
  EXPECT_EQ(o.ca, "ca.pem");
  EXPECT_TRUE(o.allow_missing);
  EXPECT_TRUE(o.force);
  EXPECT_TRUE(o.dry_run);
}

TEST(ParseOptions, DefaultsAndTheLastValueOfARepeatedOption) {
  auto parsed = ParseOptions({"--setups", "a"});
  EXPECT_EQ(parsed.options.label, "ORBALIX");
  EXPECT_FALSE(parsed.options.force);
  parsed = ParseOptions({"--out", "a.iso", "--out", "b.iso"});
  EXPECT_EQ(parsed.options.out, "b.iso");
}

// Time-stamp servers are a list, tried in the order given; the token's
// options are values like any other.
TEST(ParseOptions, EveryTimestampServerInItsOrder) {
  const auto parsed =
      ParseOptions({"--timestamp", "http://b", "--sign", "pkcs11:token=t;object=k", "--timestamp", "http://a",
                    "--certificate", "chain.pem", "--pkcs11-module", "m.so", "--timestamp", "http://b"});
  ASSERT_EQ(parsed.errors, std::vector<std::string>{});
  EXPECT_EQ(parsed.options.timestamps, (std::vector<std::string>{"http://b", "http://a", "http://b"}));
  EXPECT_EQ(parsed.options.sign, "pkcs11:token=t;object=k");
  EXPECT_EQ(parsed.options.certificate, "chain.pem");
  EXPECT_EQ(parsed.options.pkcs11_module, "m.so");
  EXPECT_EQ(ParseOptions({"--timestamp", ""}).errors,
            std::vector<std::string>{"--timestamp needs a value, and was given an empty one"});
  EXPECT_EQ(ParseOptions({"--timestamp", ""}).options.timestamps, std::vector<std::string>{});
}

TEST(ParseOptions, RefusesWithOneLineThatNamesTheInput) {
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"--out"}, "--out needs a value"},
      {{"--setups", ""}, "--setups needs a value, and was given an empty one"},
      {{"--password", "secreto"}, "never taken from the command line"},
      {{"--pass", "secreto"}, "never taken from the command line"},
      {{"--password=secreto"}, "never taken from the command line"},
      {{"--outt", "x"}, "unknown argument: --outt (see --help)"},
      {{"x.iso"}, "unknown argument: x.iso"},
  };
  for (const auto& [arguments, message] : rows) {
    const auto parsed = ParseOptions(arguments);
    EXPECT_NE(Said(parsed).find(message), std::string::npos) << arguments[0] << " -> " << Said(parsed);
    // The password itself is never repeated.
    EXPECT_EQ(Said(parsed).find("secreto"), std::string::npos) << Said(parsed);
  }
}

// Every wrong argument is told, a line each, in the order given.
TEST(ParseOptions, NamesEveryWrongArgument) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> rows[] = {
      {{"--ouput", "A.iso", "--lable", "X"},
       {"unknown argument: --ouput (see --help)", "unknown argument: A.iso (see --help)",
        "unknown argument: --lable (see --help)", "unknown argument: X (see --help)"}},
      {{"--setups", "", "--nueva", "--out", "a.iso", "--folder"},
       {"--setups needs a value, and was given an empty one", "unknown argument: --nueva (see --help)",
        "--folder needs a value"}},
      {{"--pass", "secreto", "--otra", "--password=secreto"},
       {"a password is never taken from the command line: use --password-file FILE or INSTALAR_SIGN_PASSWORD",
        "unknown argument: --otra (see --help)",
        "a password is never taken from the command line: use --password-file FILE or "
        "INSTALAR_SIGN_PASSWORD"}},
  };
  for (const auto& [arguments, errors] : rows) {
    const auto parsed = ParseOptions(arguments);
    EXPECT_EQ(parsed.errors, errors) << arguments[0];
    EXPECT_EQ(parsed.options.out, arguments[0] == "--setups" ? "a.iso" : "") << "the rest is still read";
  }
}

TEST(ParseOptions, KnowsWhetherALabelWasGiven) {
  EXPECT_FALSE(ParseOptions({"--check", "x"}).options.label_given);
  EXPECT_TRUE(ParseOptions({"--label", "ORBALIX"}).options.label_given);
}

TEST(ParseOptions, AnEmptyLabelIsLeftToTheLabelRule) {
  const auto parsed = ParseOptions({"--label", ""});
  EXPECT_EQ(Said(parsed), "");
  EXPECT_EQ(parsed.options.label, "");
}

// --help is where the options are first written down: each it names is one
// the parser takes, and each the parser takes is named there.
TEST(ParseOptions, TakesExactlyTheOptionsThatHelpNames) {
  const std::string usage = kUsage;
  std::set<std::string> named;
  for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    std::size_t end = at + 2;
    // Digits too: --pkcs11-module.
    while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) ||
                                  std::isdigit(static_cast<unsigned char>(usage[end])) || usage[end] == '-'))
      ++end;
    named.insert(usage.substr(at, end - at));
  }
  EXPECT_GE(named.size(), 14u);
  for (const std::string& option : named) {
    // Alone: a valued one is then told as missing its value, not as unknown.
    const auto parsed = ParseOptions({option});
    EXPECT_EQ(Said(parsed).find("unknown argument"), std::string::npos) << option << " -> " << Said(parsed);
  }
  const std::string taken[] = {
      "--setups",        "--out",           "--folder",         "--launcher", "--label",
      "--sign",          "--password-file", "--timestamp",      "--ca",       "--check",
      "--allow-missing", "--force",         "--dry-run",        "--help",     "--certificate",
      "--pkcs11-module", "--sign-command",  "--require-signed", "--summary"};
  for (const std::string& option : taken) EXPECT_EQ(named.count(option), 1u) << option << " is not in --help";
}

TEST(ParseOptions, HelpAndVersionStopTheParsing) {
  EXPECT_TRUE(ParseOptions({"--help", "--nonsense"}).options.help);
  EXPECT_TRUE(ParseOptions({"-h"}).options.help);
  const auto version = ParseOptions({"--version", "--nonsense"});
  EXPECT_TRUE(version.options.version);
  EXPECT_FALSE(version.options.help);
  EXPECT_EQ(Said(version), "");
}

}  // namespace
}  // namespace medium
