#include "medium/src/content/names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "medium/src/cli/format.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

struct NameRow {
  // Raw bytes, which some rows make invalid as UTF-8 on purpose.
  std::string name;
  // A part of the reason given, or "" for a name that may go on the medium.
  std::string problem;
};

TEST(NameProblem, RefusesWhatJolietOrWindowsCannotHold) {
  const NameRow rows[] = {
      {"setup.exe", ""},
      {"Guía Rápida del Usuario.PDF", ""},
      {"Léame", ""},
      {"con.txt.bak", "device name"},  // Windows reserves the name before the first dot
      {std::string(103, 'a'), ""},
      {std::string(104, 'a'), "104 characters long, more than the 103"},
      {std::string(103, 'a') + "\xC3\xA9", "104 characters"},  // counted in characters, not bytes
      {"precio\xF0\x9F\x8E\x89.txt", "outside the Basic Multilingual Plane (U+1F389)"},
      {"a<b", "does not allow in a name: <"},
      {"a>b", ": >"},
      {"a:b", ": :"},
      {"a\"b", ": \""},
      {"a\\b", ": \\"},
      {"a|b", ": |"},
      {"a?b", ": ?"},
      {"a*b", ": *"},
      {"a;b", ": ;"},  // Joliet's own rule
      {"tab\there", "control character (U+0009)"},
      {"del\x7F", "control character"},
      {"CON", "device name"},
      {"con", "device name"},
      {"nul.txt", "device name"},
      {"Nul.TXT", "device name"},
      {"PRN", "device name"},
      {"aux.inf", "device name"},
      {"COM1", "device name"},
      {"com9.log", "device name"},
      {"LPT1", "device name"},
      {"lpt5.dat", "device name"},
      // Microsoft's list: the superscript digits of ISO 8859-1 count as
      // digits, and the console's own names; with any extension, in any
      // case, and with the dots and spaces Windows strips at the end.
      {"COM\u00B9", "device name"},
      {"COM\u00B2.txt", "device name"},
      {"com\u00B3.tar.gz", "device name"},
      {"LPT\u00B9", "device name"},
      {"Lpt\u00B2.log", "device name"},
      {"LPT\u00B3", "device name"},
      {"CONIN$", "device name"},
      {"conout$.txt", "device name"},
      {"Conin$.", "device name"},
      {"CON.", "device name"},
      {"nul .txt", "device name"},
      {"AUX  ", "device name"},
      {"com1. .", "device name"},
      {"PRN.txt.", "device name"},
      // Not reserved: no other digit counts (COM0, and superscript four,
      // which Windows does not take for a digit), nor a longer name.
      {"COM0", ""},
      {"LPT0.txt", ""},
      {"COM\u2074", ""},
      {"COM\u00B90", ""},
      {"COM10", ""},
      {"CONIN", ""},
      {"CONIN$X.txt", ""},
      {"CONSOLE", ""},
      {"nullo.txt", ""},
      {"trailing.", "ends in a dot or a space"},
      {"trailing ", "ends in a dot or a space"},
      {" leading", ""},
      {"bad\xFFutf8", "not valid UTF-8"},
      {"overlong\xC0\xAF", "not valid UTF-8"},
      {"surrogate\xED\xA0\x80", "not valid UTF-8"},
      {"cut\xE2\x82", "not valid UTF-8"},
  };
  for (const auto& row : rows) {
    const std::string problem = NameProblem(row.name);
    if (row.problem.empty()) {
      EXPECT_EQ(problem, "") << Printable(row.name);
    } else {
      EXPECT_NE(problem.find(row.problem), std::string::npos) << Printable(row.name) << " -> " << problem;
    }
  }
}

TEST(NameProblem, ListsEveryReasonOfOneName) {
  // Breaks three rules at once: aux before the first dot, the bar, and the final dot. Returning
  // after the first reason found would fail here.
  const std::string problem = NameProblem("aux.b|.");
  EXPECT_NE(problem.find("device name"), std::string::npos) << problem;
  EXPECT_NE(problem.find(": |"), std::string::npos) << problem;
  EXPECT_NE(problem.find("ends in a dot"), std::string::npos) << problem;
}

// Case is folded beyond ASCII, é with É and ñ with Ñ, but an accent or a different punctuation
// mark still keeps two names apart.
TEST(FoldedName, NamesWindowsTakesForTheSame) {
  EXPECT_EQ(FoldedName("Léame.txt"), FoldedName("LÉAME.TXT"));
  EXPECT_EQ(FoldedName("setup.exe"), FoldedName("Setup.EXE"));
  EXPECT_EQ(FoldedName("año"), FoldedName("AÑO"));
  EXPECT_NE(FoldedName("precio_.txt"), FoldedName("precio-.txt"));
  EXPECT_NE(FoldedName("Léame"), FoldedName("Leame"));
}

TEST(Utf16Length, CountsUnitsNotBytes) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  // Five units, the slash and four more make 10, though the text takes 12 bytes in UTF-8. The next
  // character lies above U+FFFF, so its four bytes become a surrogate pair, 2 units.
  EXPECT_EQ(Utf16Length("Léame/Guía"), 10u);
  EXPECT_EQ(Utf16Length("\xF0\x9F\x8E\x89"), 2u);
}

// A name with nothing to escape comes back bare, even with spaces, quotes or backslashes. One byte
// that needs escaping puts the whole name in $'...', where quotes and backslashes must be escaped
// too. Octal escapes have three digits, so in \2332J the 2 stays a character of its own. The C1
// literal is split because a C++ hex escape would swallow that same 2.
TEST(Printable, EscapesWhatATerminalWouldNotShow) {
  // name | as a message shows it
  const std::pair<std::string, std::string> rows[] = {
      {"Guía Rápida.PDF", "Guía Rápida.PDF"},
      {"a\\b 'c'", "a\\b 'c'"},
      {"bad\xFFname", "$'bad\\377name'"},
      {"new\nline", "$'new\\nline'"},
      {"tab\there\r", "$'tab\\there\\r'"},
      // A terminal's escape sequences: clear the screen, retitle the window.
      {"Docs/\x1B[2J\x1B]0;pwned\x07.txt", "$'Docs/\\033[2J\\033]0;pwned\\007.txt'"},
      {"del\x7F", "$'del\\177'"},
      // C1 controls, which some terminals act on as ESC [ does.
      {"c1\xC2\x9B"
       "2J",
       "$'c1\\302\\2332J'"},
      {"it's\x1B", "$'it\\'s\\033'"},
      {"back\\slash\x01", "$'back\\\\slash\\001'"},
      {"\xF0\x9F\x8E\x89", "\xF0\x9F\x8E\x89"},
  };
  for (const auto& [name, shown] : rows) {
    EXPECT_EQ(Printable(name), shown);
    EXPECT_EQ(Shown(Printable(name)), Printable(name)) << "nothing left for the terminal to act on";
  }
}

TEST(Printable, AShellReadsTheNameBack) {
  // Each of these needs escaping and so comes back quoted. A bare name with a space would be split
  // into words by the shell.
  const std::string names[] = {"Docs/\x1B[2J\x07.txt", "bad\xFFname", "it's\n\\x", "c1\xC2\x9B"};
  medium_test::TempFolder temp;
  for (const auto& name : names) {
    // The command goes through a script run by bash, because popen hands its own command to sh,
    // which need not understand $'...'.
    const auto script = temp.Write("name.sh", "printf %s " + Printable(name));
    FILE* shell = ::popen(("bash " + script.string()).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string read;
    char chunk[256];
    // Appends by count until fread returns 0, so the bytes are compared exactly; printf %s adds no
    // newline.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, shell)) > 0;) read.append(chunk, n);
    ::pclose(shell);
    EXPECT_EQ(read, name) << Printable(name);
  }
}

TEST(Shown, ReplacesWhatIsLeftWithAQuestionMark) {
  // ESC, the stray byte and the newline each become one question mark, while [2J stays as ordinary
  // text.
  EXPECT_EQ(Shown("medium: Guía \x1B[2J\xFF\n"), "medium: Guía ?[2J??");
}

// Decimal units, as the media are sold: 1 kB is 1000 bytes, 1 GB 10^9.
TEST(HumanSize, RoundsUpToATenthInDecimalUnits) {
  const std::pair<std::uint64_t, std::string> rows[] = {
      {0, "0 B"},
      {110, "110 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1001, "1.1 kB"},
      {1100, "1.1 kB"},
      {1500, "1.5 kB"},
      {999900, "999.9 kB"},
      {999901, "1.0 MB"},
      {1000000, "1.0 MB"},
      {1100001, "1.2 MB"},
      {737280000, "737.3 MB"},
      {4700000000, "4.7 GB"},
      {4700372992, "4.8 GB"},
      {5045420032, "5.1 GB"},
      {18446744073709551615ull, "18.5 EB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(HumanSize(bytes), text) << bytes;
}

// What a medium holds, in the same units, never more than it holds.
TEST(HumanCapacity, RoundsDownToATenthInDecimalUnits) {
  const std::pair<std::uint64_t, std::string> rows[] = {
      {999, "999 B"},         {1999, "1.9 kB"},       {999999, "999.9 kB"}, {737280000, "737.2 MB"},
      {4700372992, "4.7 GB"}, {8547991552, "8.5 GB"}, {16384, "16.3 kB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(HumanCapacity(bytes), text) << bytes;
}

}  // namespace
}  // namespace medium
