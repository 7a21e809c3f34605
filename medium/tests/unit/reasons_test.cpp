// What a check says of a list's wrong lines: in the order of the lines,
// among whatever else it finds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "medium/src/check/folder_check.h"
#include "medium/src/content/checksum_list.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

// The line numbers the list's own reasons name, as they come.
std::vector<int> ListLinesTold(const std::vector<Damage>& damaged) {
  std::vector<int> numbers;
  for (const auto& damage : damaged) {
    if (damage.path == kChecksumList && damage.reason.starts_with("line "))
      numbers.push_back(std::stoi(damage.reason.substr(5)));
  }
  return numbers;
}

TEST(CheckFolderSums, TellsTheListsWrongLinesInTheirOrder) {
  medium_test::TempFolder temp;
  const fs::path usb = temp.path() / "usb";
  std::string list = FolderLine("Docs");
  for (const char* own : {"autorun.inf", "instalar.exe"}) list += FileLine(HexOf(own), own);
  temp.Write("usb/autorun.inf", "autorun.inf");
  temp.Write("usb/instalar.exe", "instalar.exe");
  std::vector<int> wrong;
  // Wrong lines of every kind, many more than a small sort keeps in place,
  // among extra files that sort before and after the list.
  for (int i = 0; i < 60; ++i) {
    wrong.push_back(4 + i);
    switch (i % 3) {
      case 0: list += "no es una línea\n"; break;
      case 1: list += FileLine(HexOf("x"), "../fuera" + std::to_string(i)); break;
      default: list += FileLine(HexOf("autorun.inf"), "autorun.inf"); break;
    }
  }
  temp.Write("usb/instalar.sha256", list);
  for (const char* extra : {"a.txt", "Docs/b.txt", "z.txt", "instalar.sha256.bak"})
    temp.Write("usb/" + std::string(extra), "x");

  const int dir = ::open(usb.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string error;
  const auto no_progress = [](std::uint64_t, std::uint64_t) {};
  const auto damaged = CheckFolderSums(dir, no_progress, error);
  ::close(dir);
  EXPECT_EQ(error, "");
  EXPECT_EQ(ListLinesTold(damaged), wrong);
  // Still by path, the list's reasons together.
  for (std::size_t i = 1; i < damaged.size(); ++i) EXPECT_LE(damaged[i - 1].path, damaged[i].path) << i;
}

}  // namespace
}  // namespace medium
