#include "medium/src/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "medium/tests/unit/fixture.h"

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
