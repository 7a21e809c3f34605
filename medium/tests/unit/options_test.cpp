#include "medium/src/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace medium {
namespace {

TEST(ParseOptions, TakesEveryOptionAndValuesBeginningWithADash) {
  const auto parsed = ParseOptions(
      {"--setups",    "-setups dir", "--out", "-x.iso", "--folder",        "--force",         "--launcher",
       "l.exe",       "--label",     "DISCO", "--sign", "k.pfx",           "--password-file", "-p",
       "--timestamp", "http://ts",   "--ca",  "ca.pem", "--allow-missing", "--force",         "--dry-run"});
  ASSERT_EQ(parsed.error, "");
  const Options& o = parsed.options;
  EXPECT_EQ(o.setups, "-setups dir");
  EXPECT_EQ(o.out, "-x.iso");
  EXPECT_EQ(o.folder, "--force");  // a value, though it looks like an option
  EXPECT_EQ(o.launcher, "l.exe");
  EXPECT_EQ(o.label, "DISCO");
  EXPECT_EQ(o.sign, "k.pfx");
  EXPECT_EQ(o.password_file, "-p");
  EXPECT_EQ(o.timestamp, "http://ts");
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
    EXPECT_NE(parsed.error.find(message), std::string::npos) << arguments[0] << " -> " << parsed.error;
    // The password itself is never repeated.
    EXPECT_EQ(parsed.error.find("secreto"), std::string::npos) << parsed.error;
  }
}

TEST(ParseOptions, AnEmptyLabelIsLeftToTheLabelRule) {
  const auto parsed = ParseOptions({"--label", ""});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.label, "");
}

TEST(ParseOptions, HelpStopsTheParsing) {
  EXPECT_TRUE(ParseOptions({"--help", "--nonsense"}).options.help);
  EXPECT_TRUE(ParseOptions({"-h"}).options.help);
}

}  // namespace
}  // namespace medium
