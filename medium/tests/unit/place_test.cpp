#include "medium/src/io/place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "medium/tests/unit/fixture.h"
#include "tests/skip.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

int OpenFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

TEST(TemporaryName, OnlyOurOwnPattern) {
  EXPECT_TRUE(IsTemporaryName("medio.iso", ".medio.iso.instalar-tmp.Ab3xZ9"));
  EXPECT_FALSE(IsTemporaryName("medio.iso", ".medio.iso.instalar-tmp.Ab3xZ"));
  EXPECT_FALSE(IsTemporaryName("medio.iso", ".medio.iso.instalar-tmp.Ab3xZ9x"));
  EXPECT_FALSE(IsTemporaryName("medio.iso", ".medio.iso.instalar-tmp.Ab3x/9"));
  EXPECT_FALSE(IsTemporaryName("medio.iso", ".otro.iso.instalar-tmp.Ab3xZ9"));
  EXPECT_FALSE(IsTemporaryName("medio.iso", "medio.iso"));
  EXPECT_FALSE(IsTemporaryName("medio.iso", ".medio.iso.XXXXXX"));
}

TEST(Temporary, HiddenBesideTheTargetAndGoneUnlessKept) {
  medium_test::TempFolder temp;
  const int dir = OpenFolder(temp.path());
  std::string name;
  {
    Temporary file(dir, "medio.iso", Temporary::Kind::kFile);
    ASSERT_EQ(file.error(), "");
    name = file.name();
    EXPECT_TRUE(IsTemporaryName("medio.iso", name)) << name;
    EXPECT_TRUE(fs::is_regular_file(temp.path() / name));
  }
  EXPECT_FALSE(fs::exists(temp.path() / name));
  {
    Temporary folder(dir, "usb", Temporary::Kind::kFolder);
    ASSERT_EQ(folder.error(), "");
    name = folder.name();
    ASSERT_EQ(::mkdirat(folder.fd(), "inside", 0555), 0);
    EXPECT_EQ(PlaceFile(dir, name, "usb", false), "");
    folder.Keep();
  }
  EXPECT_TRUE(fs::is_directory(temp.path() / "usb/inside"));
  ::close(dir);
}

TEST(Temporary, RemovedOnCleanupEvenWhenReadOnly) {
  medium_test::TempFolder temp;
  const int dir = OpenFolder(temp.path());
  Temporary folder(dir, "usb", Temporary::Kind::kFolder);
  ASSERT_EQ(::mkdirat(folder.fd(), "ro", 0755), 0);
  std::ofstream(temp.path() / folder.name() / "ro/f") << "x";
  ::chmod((temp.path() / folder.name() / "ro").c_str(), 0555);
  RemoveLiveTemporaries();
  EXPECT_FALSE(fs::exists(temp.path() / folder.name()));
  ::close(dir);
}

// As the process ends, a thread still at work keeps its descriptor's
// number; what it then does to it (a write, a new mode or date, as a copy
// finishing a file does) must touch nothing of the machine's.
TEST(Temporary, AtTheEndWhatThreadsStillHoldTouchesNothing) {
  medium_test::TempFolder temp;
  const int dir = OpenFolder(temp.path());
  Temporary folder(dir, "usb", Temporary::Kind::kFolder);
  const int file = ::openat(folder.fd(), "setup.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  struct stat null_before = {};
  ASSERT_EQ(::stat("/dev/null", &null_before), 0);
  RemoveLiveTemporariesAtEnd();
  EXPECT_FALSE(fs::exists(temp.path() / folder.name()));
  ::fchmod(file, 0755);
  EXPECT_EQ(::write(file, "x", 1), 1);
  struct stat held = {}, null_after = {};
  ASSERT_EQ(::fstat(file, &held), 0);
  EXPECT_TRUE(S_ISREG(held.st_mode));
  EXPECT_EQ(held.st_nlink, 0u);
  ASSERT_EQ(::stat("/dev/null", &null_after), 0);
  EXPECT_EQ(null_after.st_mode, null_before.st_mode);
  ::close(file);
}

TEST(RemoveStaleTemporaries, OnlyUnlockedOnesOfOursForThatTarget) {
  medium_test::TempFolder temp;
  const int dir = OpenFolder(temp.path());
  // Left by a killed run: not locked by anyone.
  temp.Write(".medio.iso.instalar-tmp.AAAAAA", "stale");
  fs::create_directories(temp.path() / ".usb.instalar-tmp.BBBBBB/Install");
  // Not ours, or for another target, or a link planted under our pattern.
  temp.Write(".medio.iso.instalar-tmp.CCCCC", "not ours");
  temp.Write(".otro.iso.instalar-tmp.DDDDDD", "another target");
  temp.Write("outside/keep.txt", "keep");
  fs::create_symlink(temp.path() / "outside", temp.path() / ".medio.iso.instalar-tmp.EEEEEE");
  // A live run's, locked.
  Temporary live(dir, "medio.iso", Temporary::Kind::kFile);

  EXPECT_EQ(RemoveStaleTemporaries(dir, "medio.iso"),
            std::vector<std::string>{".medio.iso.instalar-tmp.AAAAAA"});
  EXPECT_EQ(RemoveStaleTemporaries(dir, "usb"), std::vector<std::string>{".usb.instalar-tmp.BBBBBB"});
  EXPECT_TRUE(fs::exists(temp.path() / live.name()));
  EXPECT_TRUE(fs::exists(temp.path() / ".medio.iso.instalar-tmp.CCCCC"));
  EXPECT_TRUE(fs::exists(temp.path() / ".otro.iso.instalar-tmp.DDDDDD"));
  EXPECT_TRUE(fs::is_symlink(temp.path() / ".medio.iso.instalar-tmp.EEEEEE"));
  EXPECT_TRUE(fs::exists(temp.path() / "outside/keep.txt"));
  ::close(dir);
}

TEST(RemoveTree, NeverFollowsALink) {
  medium_test::TempFolder temp;
  temp.Write("outside/keep.txt", "keep");
  fs::create_directories(temp.path() / "tree/sub");
  fs::create_symlink(temp.path() / "outside", temp.path() / "tree/sub/link");
  const int dir = OpenFolder(temp.path());
  EXPECT_EQ(RemoveTree(dir, "tree"), "");
  EXPECT_FALSE(fs::exists(temp.path() / "tree"));
  EXPECT_TRUE(fs::exists(temp.path() / "outside/keep.txt"));
  ::close(dir);
}

// Removal stays on the file system and the mount it began on: a folder
// bound from elsewhere (the same file system) or another file system below
// is left as it is, and said so.
TEST(RemoveTree, NeverEntersAnotherMount) {
  if (!instalar_test::EnterOwnMountNamespace())
    INSTALAR_SKIP("mount-namespace", "no mount namespace of its own here");
  medium_test::TempFolder temp;
  temp.Write("outside/keep.txt", "keep");
  const fs::path outside = temp.path() / "outside";
  struct Row {
    const char* name;
    const char* at;
    std::function<int(const fs::path&)> mount;
  };
  const Row rows[] = {
      {"a bind mount two levels down", "a/b",
       [&](const fs::path& at) { return ::mount(outside.c_str(), at.c_str(), nullptr, MS_BIND, nullptr); }},
      {"a tmpfs", "t",
       [&](const fs::path& at) {
         const int mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, nullptr);
         std::ofstream(at / "keep.txt") << "keep";
         return mounted;
       }},
  };
  for (const Row& row : rows) {
    const fs::path at = temp.path() / "tree" / row.at;
    fs::create_directories(at);
    temp.Write("tree/mine.txt", "mine");
    ASSERT_EQ(row.mount(at), 0) << row.name;
    const int dir = OpenFolder(temp.path());
    EXPECT_NE(RemoveTree(dir, "tree").find("mount point"), std::string::npos) << row.name;
    EXPECT_TRUE(fs::exists(at / "keep.txt")) << row.name;
    EXPECT_FALSE(fs::exists(temp.path() / "tree/mine.txt")) << row.name;
    ::umount2(at.c_str(), MNT_DETACH);
    fs::remove_all(temp.path() / "tree");
    ::close(dir);
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(PlaceFile, NeverOverAnExistingOneUnlessAsked) {
  medium_test::TempFolder temp;
  temp.Write("new", "new");
  temp.Write("medio.iso", "old");
  const int dir = OpenFolder(temp.path());
  EXPECT_NE(PlaceFile(dir, "new", "medio.iso", false).find("use --force"), std::string::npos);
  std::ifstream old_file(temp.path() / "medio.iso");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_file), {}), "old");
  EXPECT_EQ(PlaceFile(dir, "new", "medio.iso", true), "");
  std::ifstream new_file(temp.path() / "medio.iso");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(new_file), {}), "new");
  ::close(dir);
}

TEST(Exchange, SwapsTwoFoldersAtOnce) {
  medium_test::TempFolder temp;
  temp.Write("a/one", "1");
  temp.Write("b/two", "2");
  const int dir = OpenFolder(temp.path());
  EXPECT_EQ(Exchange(dir, "a", "b"), "");
  EXPECT_TRUE(fs::exists(temp.path() / "a/two"));
  EXPECT_TRUE(fs::exists(temp.path() / "b/one"));
  ::close(dir);
}

}  // namespace
}  // namespace medium
