// The checksum list's reader against the real `sha256sum -c`: each list is
// given to both, in a folder holding the files it names, and both must
// read every line alike (which are malformed, which name which file) and
// come to the same verdict.
#include "medium/src/content/checksum_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

// What a check of a list found: the malformed lines' numbers, and each
// file line's verdict ("NAME: OK", "NAME: FAILED", "NAME: FAILED open or
// read"), the name as it is.
struct Reading {
  std::set<int> malformed;
  std::vector<std::string> files;
  bool passed = false;
};

// A line of sha256sum's output as it names the file: a backslash first
// says that \\, \n (and, in later versions, \r) in it are escaped.
std::string Unescaped(const std::string& line) {
  if (!line.starts_with('\\')) return line;
  std::string out;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char next = line[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

std::string FileBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

Reading Ours(const fs::path& dir, const std::string& text) {
  Reading reading;
  bool all_ok = true, any_file = false;
  for (const auto& line : ReadChecksumLines(text)) {
    if (line.kind == ChecksumLine::Kind::kMalformed) reading.malformed.insert(line.number);
    if (line.kind != ChecksumLine::Kind::kFile) continue;
    any_file = true;
    struct stat s = {};
    std::string verdict = "FAILED open or read";
    if (!line.path.empty() && ::stat((dir / line.path).c_str(), &s) == 0 && S_ISREG(s.st_mode))
      verdict = HexOf(FileBytes(dir / line.path)) == line.hex ? "OK" : "FAILED";
    all_ok = all_ok && verdict == "OK";
    reading.files.push_back(line.path + ": " + verdict);
  }
  reading.passed = any_file && all_ok && reading.malformed.empty();
  return reading;
}

Reading Theirs(const fs::path& dir) {
  const std::string command = "cd '" + dir.string() + "' && LC_ALL=C sha256sum --strict --warn -c list 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char chunk[4096];
  for (std::size_t n; pipe != nullptr && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    output.append(chunk, n);
  Reading reading;
  reading.passed = pipe != nullptr && ::pclose(pipe) == 0;
  const std::regex malformed("^sha256sum: list: ([0-9]+): improperly formatted SHA256 checksum line$");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, malformed)) {
      reading.malformed.insert(std::stoi(match[1]));
    } else if (!line.starts_with("sha256sum: ")) {
      reading.files.push_back(Unescaped(line));
    }
  }
  return reading;
}

TEST(ReadChecksumLines, ReadsAListAsSha256sumDoes) {
  medium_test::TempFolder temp;
  const std::string content = "hola\n";
  for (const char* name : {"a", " a", "a\\b", "a\nb", "a\r", "*"}) temp.Write(name, content);
  temp.Write("b", "otro\n");
  const std::string h = HexOf(content), b = HexOf("otro\n");
  std::string upper = h;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  std::string wrong = h;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const std::string bom = "\xEF\xBB\xBF";

  const std::string lists[] = {
      h + "  a\n",
      h + "  a\r\n",
      upper + "  a\n",
      h + " *a\n",
      h + " a\n",
      h + "\ta\n",
      "\t" + h + "\t*a\n",
      "  " + h + "  a\n",
      "\\" + h + "  a\n",
      "SHA256 (a) = " + h + "\n",
      "SHA256(a)= " + upper + "\r\n",
      "SHA256 (a) = " + h + " x\n",
      "MD5 (a) = " + h + "\n",
      "\\SHA256 (a\\\\b) = " + h + "\n",
      h + "  a\r\r\n",
      "# a comment\n" + h + "  a\n",
      " # not a comment\n" + h + "  a\n",
      "\n\r\n" + h + "  a\n",
      h + "  a",
      h + " a\n" + h + "  a\n",
      h + "  a\n" + h + " a\n",
      bom + h + "  a\n",
      bom + h + "  a\r\n" + b + "  b\r\n",
      bom,
      wrong + "  a\n",
      h + "  falta\n",
      h.substr(0, 63) + "  a\n",
      h + "0  a\n",
      h + "  \n",
      h + " *\n",
      "\\" + h + "  a\\\\b\n",
      "\\" + h + "  a\\nb\n",
      "\\" + h + "  a\\xb\n",
      "\\" + h + "  a\\\n",
      h + "  a\\\\b\n",
      h + std::string("  a\0b\n", 6),
      "# folder Docs\n" + h + "  a\n" + b + "  b\n",
      "",
      "\r\n",
  };
  for (const auto& list : lists) {
    temp.Write("list", list);
    const Reading ours = Ours(temp.path(), list), theirs = Theirs(temp.path());
    const std::string shown = "list: " + ::testing::PrintToString(list);
    EXPECT_EQ(ours.malformed, theirs.malformed) << shown;
    EXPECT_EQ(ours.files, theirs.files) << shown;
    EXPECT_EQ(ours.passed, theirs.passed) << shown;
  }
}

// Beyond sha256sum's reading: a place outside the medium and a path listed
// twice are the list's problems, and a byte-order mark is named.
TEST(ParseChecksumList, TellsWhatAMediumsListMayNotHold) {
  const std::string h(kHexLength, 'a');
  // list | the problem told, or "" for none
  const std::pair<std::string, std::string> rows[] = {
      {h + "  Docs/a.txt\r\n# folder Docs\r\n", ""},
      {h + "  ../../etc/hostname\n", "line 1: ../../etc/hostname names a place outside the medium"},
      {h + "  /etc/hostname\n", "line 1: /etc/hostname names a place outside the medium"},
      {h + "  a/./b\n", "line 1: a/./b names a place outside the medium"},
      {h + "  a\n" + h + "  a\r\n", "line 2: a is listed twice"},
      {"\xEF\xBB\xBF" + h + "  a\n",
       "line 1: begins with a byte-order mark (U+FEFF), which sha256sum does not read"},
      {"x\n", "line 1: neither \"SHA-256  PATH\" nor \"# folder PATH\""},
      {h + "  \x1B]0;x\x07\n" + h + "  \x1B]0;x\x07\n", "line 2: $'\\033]0;x\\007' is listed twice"},
  };
  // Each as this command seals a list, so that only the problem in the row
  // is told.
  for (const auto& [text, problem] : rows) {
    const ChecksumList list = ParseChecksumList(Sealed(text));
    if (problem.empty()) {
      EXPECT_TRUE(list.problems.empty()) << ::testing::PrintToString(text);
    } else {
      ASSERT_EQ(list.problems.size(), 1u) << ::testing::PrintToString(text);
      EXPECT_EQ(list.problems[0], problem);
    }
  }
  // Unsealed, it is no list this command wrote.
  EXPECT_EQ(
      ParseChecksumList(h + "  a\n").problems,
      std::vector<std::string>{
          "it does not end with its own checksum (\"# sha256 of the lines above: ...\"), as this command "
          "writes it"});
}

}  // namespace
}  // namespace medium
