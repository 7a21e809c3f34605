#include "medium/src/plan/paths.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>

#include "medium/src/plan/plan.h"
#include "medium/tests/unit/fixture.h"
#include "tests/skip.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

TEST(Within, ComparesAfterSymbolicLinks) {
  medium_test::TempFolder temp;
  const fs::path root = temp.path();
  fs::create_directories(root / "pub/Setups/Docs");
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "pub/Setups/Docs", root / "dl");
  fs::create_symlink(root / "pub/Setups", root / "link");
  const fs::path setups = Resolve((root / "pub/Setups").string());

  struct Row {
    fs::path inner;
    fs::path outer;
    bool within;
  };
  const Row rows[] = {
      {Resolve((root / "dl/manual.iso").string()), setups, true},  // through a link
      {Resolve((root / "link").string()), setups, true},           // the link to it
      {Resolve((root / "pub/Setups").string()), setups, true},     // itself
      {Resolve((root / "pub/Setups2").string()), setups, false},   // a name that only begins alike
      {Resolve((root / "pub").string()), setups, false},           // holds it, does not lie in it
      {setups, Resolve((root / "pub").string()), true},            // ... so the setups lie in pub
      {setups, Resolve((root / "link/..").string()), true},        // pub reached through the link
      {Resolve((root / "elsewhere/x.iso").string()), setups, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Within(row.inner, row.outer), row.within) << row.inner << " in " << row.outer;
}

// A path of the command line is taken once: as given, as messages show
// it, where it leads and, a link as its last part kept, where a new file
// would replace it.
TEST(Take, KeepsEachFormOfAPathOfTheCommandLine) {
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "real");
  fs::create_symlink(root / "real", root / "link");
  fs::create_symlink(root / "real", root / "real/inner");

  struct Row {
    std::string shown;
    std::string named;
    fs::path place;
    fs::path itself;
  };
  const Row rows[] = {
      {(root / "link").string(), (root / "link").string(), root / "real", root / "link"},
      {(root / "link/x.iso").string(), (root / "link/x.iso").string(), root / "real/x.iso",
       root / "real/x.iso"},
      {(root / "real/inner").string(), (root / "real/inner").string(), root / "real", root / "real/inner"},
      {(root / "new\nline").string(), "$'" + (root / "new\\nline").string() + "'", root / "new\nline",
       root / "new\nline"},
  };
  for (const auto& row : rows) {
    const Given given = Take(row.shown);
    EXPECT_EQ(given.shown, row.shown);
    EXPECT_EQ(given.named, row.named) << row.shown;
    EXPECT_EQ(given.place, row.place) << row.shown;
    EXPECT_EQ(given.itself, row.itself) << row.shown;
    EXPECT_FALSE(given.empty());
  }
  const Given none = Take("");
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.place.empty());
  EXPECT_TRUE(none.itself.empty());
}

TEST(Within, FindsTheSameFolderByDeviceAndInode) {
  medium_test::TempFolder temp;
  fs::create_directories(temp.path() / "a/b");
  // A path whose text shares nothing with the folder's but leads into it:
  // /proc/self/cwd is the working folder, as a bind mount would be.
  const fs::path before = fs::current_path();
  fs::current_path(temp.path() / "a");
  EXPECT_TRUE(Within(fs::path("/proc/self/cwd/b"), temp.path() / "a"));
  fs::current_path(before);
}

// A bind mount shows a folder at another path: through it, the place is
// the same. Outputs through a bind mount of a folder in the setups, of the
// setups themselves, or a folder mounted into the setups from the target,
// are inside (or hold) the setups.
TEST(Within, SeesThroughBindMounts) {
  if (!instalar_test::EnterOwnMountNamespace())
    INSTALAR_SKIP("mount-namespace", "no mount namespace of its own here");
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  for (const char* folder : {"s/Docs", "s/Archivo/v1/Docs", "usb/Docs", "D", "B", "V", "other", "W/deep"})
    fs::create_directories(root / folder);
  temp.Write("s/Docs/manual.iso", "manual");
  const auto bind = [&](const char* from, const char* to) {
    return ::mount((root / from).c_str(), (root / to).c_str(), nullptr, MS_BIND, nullptr);
  };
  ASSERT_EQ(bind("s/Docs", "D"), 0);         // a folder of the setups elsewhere
  ASSERT_EQ(bind("s", "B"), 0);              // the setups themselves
  ASSERT_EQ(bind("s/Archivo/v1", "V"), 0);   // an earlier medium kept in the setups
  ASSERT_EQ(bind("usb/Docs", "s/Docs"), 0);  // a stick's folder mounted into the setups
  ASSERT_EQ(bind("other", "W/deep"), 0);     // a mount below a folder, from outside
  struct Row {
    const char* inner;
    const char* outer;
    bool within;
  };
  const Row rows[] = {
      {"D/manual.iso", "s", true},
      {"D", "s", true},
      {"B", "s", true},
      {"B/nuevo.iso", "s", true},
      {"V", "s", true},
      {"V/Docs", "s/Archivo", true},
      {"s/Docs", "usb", true},  // removing usb would empty the setups' Docs
      {"usb/Docs/x.iso", "s", true},
      {"other/x.iso", "W", true},
      {"W", "other", false},  // a mount below W is not where W lies
      {"W", "s", false},
      {"usb", "s", false},
      {"other", "s", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Within(root / row.inner, root / row.outer), row.within) << row.inner << " in " << row.outer;
  }
  for (const char* at : {"W/deep", "s/Docs", "V", "B", "D"}) ::umount2((root / at).c_str(), MNT_DETACH);
}

TEST(ResolveParent, KeepsALinkAtTheEnd) {
  medium_test::TempFolder temp;
  fs::create_directories(temp.path() / "real");
  fs::create_symlink(temp.path() / "real", temp.path() / "link");
  const fs::path real = fs::canonical(temp.path() / "real");
  EXPECT_EQ(Resolve((temp.path() / "link").string()), real);
  EXPECT_EQ(ResolveParent((temp.path() / "link").string()), fs::canonical(temp.path()) / "link");
  EXPECT_EQ(ResolveParent((temp.path() / "link/new.iso").string()), real / "new.iso");
  // ".." after a link is the parent of where the link leads, not a name
  // taken off the text.
  fs::create_directories(temp.path() / "deep/inner");
  fs::create_symlink(temp.path() / "deep/inner", temp.path() / "down");
  EXPECT_EQ(ResolveParent((temp.path() / "down/../new.iso").string()),
            fs::canonical(temp.path() / "deep") / "new.iso");
}

// "newdir/" names newdir, made yet or not: its parent is the folder it
// goes in.
TEST(Resolve, ASlashAtTheEndNamesTheSameFolder) {
  medium_test::TempFolder temp;
  fs::create_directories(temp.path() / "hecha");
  const fs::path root = fs::canonical(temp.path());
  for (const char* name : {"nueva", "hecha"}) {
    for (const char* slashes : {"/", "//"}) {
      const fs::path resolved = Resolve((temp.path() / name).string() + slashes);
      EXPECT_EQ(resolved, root / name) << name << slashes;
      EXPECT_EQ(resolved.parent_path(), root) << name << slashes;
    }
  }
}

TEST(Resolve, RelativePathsBeginningWithADash) {
  medium_test::TempFolder temp;
  fs::create_directories(temp.path() / "-weird");
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  EXPECT_EQ(Resolve("-weird/x.iso"), fs::canonical(temp.path()) / "-weird/x.iso");
  fs::current_path(before);
}

}  // namespace
}  // namespace medium
