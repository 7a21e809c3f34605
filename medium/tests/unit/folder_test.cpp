#include "medium/src/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "medium/src/scan.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

Content SmallContent(const medium_test::TempFolder& temp) {
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, setup);
  temp.Write("setups/Docs/datos.txt", std::string(3 << 20, 'd') + "fin");
  Scan scan = ScanSetups(fs::canonical(temp.path() / "setups"));
  Item launcher;
  launcher.source = temp.Write("instalar.exe", "MZ launcher");
  launcher.size = 11;
  return MakeContent(std::move(scan.items), launcher, 1700000000, "ORBALIX");
}

void Flip(const fs::path& file, std::streamoff at) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(at);
  const char byte = static_cast<char>(stream.get() ^ 1);
  stream.seekp(at);
  stream.put(byte);
}

TEST(WriteFolder, ANewFolderHoldsTheContentAndItsChecksums) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path usb = fs::canonical(temp.path()) / "usb";
  const FolderPlan plan = PlanFolder(usb, "usb", false);
  ASSERT_EQ(plan.error, "");
  EXPECT_EQ(plan.mode, FolderMode::kNew);
  ASSERT_EQ(WriteFolder(content, usb, "usb", plan), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(usb / "Install/Setup/setup.exe"));
  EXPECT_TRUE(fs::exists(usb / kChecksumList));
  // Nothing else beside it: the temporary became the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 3);

  const int dir = ::open(usb.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string error;
  const ProgressFn quiet = [](std::uint64_t, std::uint64_t) {};
  EXPECT_TRUE(CheckFolderSums(dir, quiet, error).empty());
  EXPECT_EQ(error, "");
  EXPECT_TRUE(VerifyFolder(content, dir, quiet).empty());

  // A byte changed deep in a file, and a file gone: each named.
  Flip(usb / "Docs/datos.txt", 2 << 20);
  fs::remove(usb / "Install/Quendra20/setup.exe");
  auto damaged = CheckFolderSums(dir, quiet, error);
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].path, "Docs/datos.txt");
  EXPECT_EQ(damaged[0].reason, "checksum does not match");
  EXPECT_EQ(damaged[1].path, "Install/Quendra20/setup.exe");
  EXPECT_EQ(damaged[1].reason, "missing");
  damaged = VerifyFolder(content, dir, quiet);
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].reason, "differs from its source");
  ::close(dir);
}

TEST(WriteFolder, AFolderWithFilesIsReplacedWholeOnlyWithForce) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  temp.Write("usb/carta.txt", "del usuario");
  const fs::path usb = fs::canonical(temp.path() / "usb");
  EXPECT_NE(PlanFolder(usb, "usb", false).error.find("already exists; use --force"), std::string::npos);
  const FolderPlan plan = PlanFolder(usb, "usb", true);
  ASSERT_EQ(plan.error, "");
  EXPECT_EQ(plan.mode, FolderMode::kReplace);
  ASSERT_EQ(WriteFolder(content, usb, "usb", plan), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(usb / "carta.txt"));
  EXPECT_TRUE(fs::exists(usb / "autorun.inf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 3);
}

TEST(CheckFolderSums, AFolderWithoutAListSaysWhatToDo) {
  medium_test::TempFolder temp;
  const int dir = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string error;
  EXPECT_TRUE(CheckFolderSums(
                  dir, [](std::uint64_t, std::uint64_t) {}, error)
                  .empty());
  EXPECT_NE(error.find("--setups DIR"), std::string::npos) << error;
  ::close(dir);
}

}  // namespace

// This machine's kernel may mount no FAT, so the limit itself is tested here.
TEST(TooBigForFat, FilesOfFourGibibytesOrMore) {
  Content content;
  const auto add = [&content](const char* path, std::uint64_t size, bool directory = false) {
    Item item;
    item.path = path;
    item.size = size;
    item.directory = directory;
    content.items.push_back(item);
  };
  add("Docs", 8ull << 30, true);
  add("Docs/justo.cab", (4ull << 30) - 1);
  add("Docs/grande.cab", 4ull << 30);
  add("Docs/enorme.cab", 6ull << 30);
  const auto big = TooBigForFat(content);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_TRUE(big[0].starts_with("Docs/grande.cab ("));
  EXPECT_TRUE(big[1].starts_with("Docs/enorme.cab ("));
  EXPECT_FALSE(OnFat(fs::temp_directory_path()));
}

}  // namespace medium
