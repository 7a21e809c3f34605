#include "medium/src/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "medium/src/folder_check.h"
#include "medium/src/scan.h"
#include "medium/src/source.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

// What the setups folder of `temp` holds, with a launcher.
Content ContentOfSetups(const medium_test::TempFolder& temp) {
  Scan scan = ScanSetups(fs::canonical(temp.path() / "setups"));
  Item launcher;
  launcher.source = temp.Write("instalar.exe", "MZ launcher");
  struct stat s = {};
  ::stat(launcher.source.c_str(), &s);
  NoteSource(launcher, s);
  return MakeContent(std::move(scan.items), launcher, 1700000000, "ORBALIX");
}

Content SmallContent(const medium_test::TempFolder& temp) {
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, setup);
  temp.Write("setups/Docs/datos.txt", std::string(3 << 20, 'd') + "fin");
  fs::create_directories(temp.path() / "setups/Docs/vacía");
  return ContentOfSetups(temp);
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

// The copy keeps a sparse file's holes as holes, wherever they lie and
// however long (over a chunk, at the start, at the end), and lists the hash
// of the bytes it reads as, zeros included.
TEST(WriteFolder, HolesStayHolesAndAreHashedAsZeros) {
  medium_test::TempFolder temp;
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, setup);
  const fs::path sparse = temp.path() / "setups/Docs/sparse.cab";
  fs::create_directories(sparse.parent_path());
  constexpr off_t kMiB = 1 << 20;
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A hole of 9 MiB first, data, a hole of 6 MiB, data, a hole at the end.
    ASSERT_EQ(::pwrite(fd, "data one", 8, 9 * kMiB), 8);
    ASSERT_EQ(::pwrite(fd, "data two", 8, 15 * kMiB + 8), 8);
    ASSERT_EQ(::ftruncate(fd, 23 * kMiB), 0);
    ::close(fd);
  }
  const Content content = ContentOfSetups(temp);
  const fs::path usb = fs::canonical(temp.path()) / "usb";
  ASSERT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{});

  const auto bytes_of = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string original = bytes_of(sparse);
  ASSERT_EQ(original.size(), static_cast<std::size_t>(23 * kMiB));
  EXPECT_TRUE(bytes_of(usb / "Docs/sparse.cab") == original);
  struct stat copied = {};
  ASSERT_EQ(::stat((usb / "Docs/sparse.cab").c_str(), &copied), 0);
  EXPECT_LT(copied.st_blocks * 512, 4 * kMiB) << "the holes were filled";
  const std::string list = bytes_of(usb / kChecksumList);
  EXPECT_NE(list.find(FileLine(HexOf(original), "Docs/sparse.cab")), std::string::npos) << list;
}

// --force replaces an earlier medium and nothing else: a folder that holds
// anything the medium's list does not name is refused, all of it listed.
TEST(PlanFolder, ForceReplacesOnlyAnEarlierMedium) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path root = fs::canonical(temp.path());
  const fs::path usb = root / "usb";
  ASSERT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{});
  const auto append = [](const fs::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line;
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    // What the refusal names, one each; none when it is replaced.
    std::vector<std::string> named;
  };
  const Row rows[] = {
      {"an earlier medium", [](const fs::path&) {}, {}},
      {"an empty folder", [](const fs::path& f) { fs::remove_all(f), fs::create_directory(f); }, {}},
      {"a stick's files and no medium",
       [](const fs::path& f) {
         fs::remove_all(f);
         fs::create_directories(f / "Fotos");
         std::ofstream(f / "Fotos/a.jpg") << "jpg";
         std::ofstream(f / "carta.txt") << "carta";
       },
       {"Fotos/", "carta.txt"}},
      {"a medium with a file of the user's deep in it",
       [](const fs::path& f) { std::ofstream(f / "Install/Orbalix20/mío.txt") << "mío"; },
       {"Install/Orbalix20/mío.txt"}},
      {"a medium with a folder of the user's",
       [](const fs::path& f) { fs::create_directories(f / "Docs/vacía/Fotos"); },
       {"Docs/vacía/Fotos/"}},
      {"a medium whose list was emptied",
       [](const fs::path& f) { std::ofstream(f / kChecksumList, std::ios::trunc); },
       {"Docs/", "Install/"}},
      {"a listed file that is a link",
       [&](const fs::path& f) {
         fs::remove(f / "Docs/datos.txt");
         fs::create_symlink(root / "setups", f / "Docs/datos.txt");
       },
       {"Docs/datos.txt"}},
      {"a list naming what lies outside",
       [&](const fs::path& f) {
         append(f / kChecksumList, "00000000000000000000000000000000  ../fuera.txt\n");
       },
       {}},
  };
  for (const Row& row : rows) {
    fs::remove_all(root / "copy");
    fs::copy(usb, root / "copy", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    row.arrange(root / "copy");
    std::ofstream(root / "fuera.txt") << "fuera";
    const FolderPlan plan = PlanFolder(root / "copy", "copy", true);
    if (row.named.empty()) {
      EXPECT_EQ(plan.error, "") << row.name;
      EXPECT_EQ(plan.mode, FolderMode::kReplace) << row.name;
      continue;
    }
    EXPECT_NE(plan.error.find("--force replaces only a medium"), std::string::npos) << row.name << plan.error;
    for (const auto& path : row.named)
      EXPECT_NE(plan.error.find("\n  " + path + "\n"), std::string::npos) << row.name << ": " << plan.error;
    // Without --force, only told that it exists.
    EXPECT_NE(PlanFolder(root / "copy", "copy", false).error.find("use --force"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(root / "fuera.txt"));
}

// A check trusts nothing on the medium: each change below is found, named
// by its path, whatever the list says.
TEST(CheckFolderSums, TrustsNothingOnTheMedium) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path root = fs::canonical(temp.path());
  const fs::path usb = root / "usb";
  ASSERT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{});
  std::ofstream(root / "fuera.txt") << "fuera";
  const auto list_line = [&](const std::string& path, const fs::path& file) {
    const std::string hex = [&] {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      FileSum sum;
      sum.Add(bytes.data(), bytes.size());
      return sum.Hex();
    }();
    std::ofstream(usb.parent_path() / "copy" / kChecksumList, std::ios::app) << FileLine(hex, path);
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string path;    // named
    std::string reason;  // part of what is said of it
  };
  const Row rows[] = {
      {"the list emptied, a byte of a setup changed",
       [](const fs::path& f) {
         std::ofstream(f / kChecksumList, std::ios::trunc);
         Flip(f / "Install/Setup/setup.exe", 1);
       },
       "Install/", "not in its checksum list"},
      {"an extra file beside a setup",
       [](const fs::path& f) { std::ofstream(f / "Install/Orbalix20/setup.dll") << "dll"; },
       "Install/Orbalix20/setup.dll", "not in its checksum list"},
      {"an extra file at the top", [](const fs::path& f) { std::ofstream(f / "autorun.exe") << "MZ"; },
       "autorun.exe", "not in its checksum list"},
      {"an extra folder", [](const fs::path& f) { fs::create_directory(f / "Extra"); }, "Extra/",
       "not in its checksum list"},
      {"an empty folder gone", [](const fs::path& f) { fs::remove(f / "Docs/vacía"); }, "Docs/vacía/",
       "missing"},
      {"a line leading out of the medium",
       [&](const fs::path&) { list_line("../fuera.txt", root / "fuera.txt"); }, kChecksumList,
       "outside the medium"},
      {"a line with an absolute path",
       [&](const fs::path&) { list_line(root / "fuera.txt", root / "fuera.txt"); }, kChecksumList,
       "outside the medium"},
      {"a listed folder turned into a link out",
       [&](const fs::path& f) {
         fs::remove_all(f / "Docs");
         fs::create_directory_symlink(usb / "Docs", f / "Docs");
       },
       "Docs/datos.txt", "through a link"},
      {"a line repeated", [&](const fs::path& f) { list_line("autorun.inf", f / "autorun.inf"); },
       kChecksumList, "listed twice"},
      {"the launcher left out of the list",
       [](const fs::path& f) {
         std::ifstream in(f / kChecksumList);
         std::string kept, line;
         while (std::getline(in, line)) {
           if (!line.ends_with("  instalar.exe")) kept += line + "\n";
         }
         std::ofstream(f / kChecksumList, std::ios::trunc) << kept;
       },
       "instalar.exe", "checksum list"},
  };
  const ProgressFn quiet = [](std::uint64_t, std::uint64_t) {};
  for (const Row& row : rows) {
    fs::remove_all(root / "copy");
    fs::copy(usb, root / "copy", fs::copy_options::recursive);
    row.arrange(root / "copy");
    const int dir = ::open((root / "copy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string error;
    const auto damaged = CheckFolderSums(dir, quiet, error);
    ::close(dir);
    EXPECT_EQ(error, "") << row.name;
    const bool named = std::any_of(damaged.begin(), damaged.end(), [&](const Damage& damage) {
      return damage.path == row.path && damage.reason.find(row.reason) != std::string::npos;
    });
    std::string told;
    for (const auto& damage : damaged) told += "\n  " + damage.path + ": " + damage.reason;
    EXPECT_TRUE(named) << row.name << ":" << told;
  }
}

TEST(CheckFolderSums, AFolderWithoutAListSaysWhatToDo) {
  medium_test::TempFolder temp;
  const int dir = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string error;
  const auto no_progress = [](std::uint64_t, std::uint64_t) {};
  EXPECT_TRUE(CheckFolderSums(dir, no_progress, error).empty());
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
