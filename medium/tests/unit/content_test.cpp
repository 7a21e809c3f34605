#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "medium/src/content/scan.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Paths(const std::vector<Item>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back((item.directory ? "d " : "- ") + item.path);
  return paths;
}

const Item* Find(const std::vector<Item>& items, const std::string& path) {
  const auto found =
      std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.path == path; });
  return found == items.end() ? nullptr : &*found;
}

void MakeSetups(const medium_test::TempFolder& temp) {
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, "MZ");
}

TEST(ScanSetups, FollowsLinksAsCopyingWould) {
  medium_test::TempFolder temp;
  MakeSetups(temp);
  const fs::path setups = temp.path() / "setups";
  // A setup that is a link to a file elsewhere, and a folder that is a link.
  fs::remove(setups / "Install/Setup/setup.exe");
  const fs::path real = temp.Write("elsewhere/real-setup.exe", "the real bytes");
  ::chmod(real.c_str(), 0700);
  fs::create_symlink(real, setups / "Install/Setup/setup.exe");
  temp.Write("docs/Guía.txt", "guía");
  fs::create_symlink(temp.path() / "docs", setups / "Docs");

  const Scan scan = ScanSetups(fs::canonical(setups));
  EXPECT_TRUE(scan.unusable.empty());
  const Item* setup = Find(scan.items, "Install/Setup/setup.exe");
  ASSERT_NE(setup, nullptr);
  EXPECT_FALSE(setup->directory);
  EXPECT_EQ(setup->source, fs::canonical(real));
  EXPECT_EQ(setup->size, 14u);
  EXPECT_TRUE(setup->executable);
  const Item* docs = Find(scan.items, "Docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->directory);
  const Item* guide = Find(scan.items, "Docs/Guía.txt");
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->source, fs::canonical(temp.path() / "docs/Guía.txt"));
  EXPECT_FALSE(guide->executable);
  EXPECT_TRUE(CheckSetups(scan.items).missing.empty());
}

// What the links lead to is an input too: the end of each, and each link
// on the way of a link to a link (relative, through a folder's link).
TEST(ScanSetups, NotesWhereEveryLinkLeads) {
  medium_test::TempFolder temp;
  MakeSetups(temp);
  const fs::path root = fs::canonical(temp.path());
  temp.Write("elsewhere/manual.iso", "manual");
  fs::create_directories(root / "between");
  fs::create_symlink("../elsewhere/manual.iso", root / "between/manual.iso");
  fs::create_symlink("../../between/manual.iso", root / "setups/Install/manual.iso");
  fs::create_directories(root / "docs");
  fs::create_symlink("../docs", root / "setups/Docs");

  const Scan scan = ScanSetups(root / "setups");
  EXPECT_TRUE(scan.unusable.empty());
  std::set<std::pair<std::string, std::string>> reached;
  for (const auto& place : scan.reached) reached.insert({place.place.string(), place.link});
  const std::set<std::pair<std::string, std::string>> expected = {
      {(root / "elsewhere/manual.iso").string(), "Install/manual.iso"},
      {(root / "between/manual.iso").string(), "Install/manual.iso"},
      {(root / "docs").string(), "Docs"},
  };
  EXPECT_EQ(reached, expected);
}

TEST(ScanSetups, NamesEveryLinkThatLeadsNowhereOrInALoop) {
  medium_test::TempFolder temp;
  MakeSetups(temp);
  const fs::path setups = temp.path() / "setups";
  fs::create_symlink(temp.path() / "gone", setups / "dangling.txt");
  fs::create_symlink(setups / "a", setups / "b");
  fs::create_symlink(setups / "b", setups / "a");
  fs::create_directories(setups / "Deep/Deeper");
  fs::create_symlink(setups, setups / "Deep/Deeper/up");
  ::mkfifo((setups / "pipe").c_str(), 0644);

  const Scan scan = ScanSetups(fs::canonical(setups));
  std::string all;
  for (const auto& line : scan.unusable) all += line + "\n";
  EXPECT_EQ(scan.unusable.size(), 5u) << all;
  EXPECT_NE(all.find("dangling.txt: a symbolic link to nothing"), std::string::npos) << all;
  EXPECT_NE(all.find("a: a symbolic link that leads round in a loop"), std::string::npos) << all;
  EXPECT_NE(all.find("b: a symbolic link that leads round in a loop"), std::string::npos) << all;
  EXPECT_NE(all.find("Deep/Deeper/up: a symbolic link to a folder that holds it"), std::string::npos) << all;
  EXPECT_NE(all.find("pipe: neither a file nor a folder"), std::string::npos) << all;
}

TEST(ScanSetups, ListsEveryBadNameAndEveryClashAtOnce) {
  medium_test::TempFolder temp;
  MakeSetups(temp);
  temp.Write("setups/Docs/precio\xF0\x9F\x8E\x89.txt", "1");
  temp.Write("setups/Docs/precio_.txt", "2");
  temp.Write("setups/Docs/" + std::string(120, 'n') + ".txt", "3");
  temp.Write("setups/Docs/nul.txt", "4");
  temp.Write("setups/Docs/Léame.txt", "5");
  temp.Write("setups/Docs/LÉAME.TXT", "6");
  temp.Write("setups/Bad./x", "7");
  const Scan scan = ScanSetups(fs::canonical(temp.path() / "setups"));
  std::string all;
  for (const auto& line : scan.bad_names) all += line + "\n";
  EXPECT_EQ(scan.bad_names.size(), 4u) << all;
  EXPECT_NE(all.find("Docs/precio\xF0\x9F\x8E\x89.txt: has a character outside"), std::string::npos) << all;
  EXPECT_NE(all.find("Docs/nnnn"), std::string::npos) << all;
  EXPECT_NE(all.find("Docs/nul.txt: is a device name"), std::string::npos) << all;
  EXPECT_NE(all.find("Bad.: ends in a dot"), std::string::npos) << all;
  ASSERT_EQ(scan.clashes.size(), 1u);
  EXPECT_EQ(scan.clashes[0], "Docs/LÉAME.TXT  Docs/Léame.txt");
}

TEST(ScanSetups, APathLongerThanJolietHoldsIsRefused) {
  medium_test::TempFolder temp;
  MakeSetups(temp);
  const std::string part(100, 'p');
  temp.Write("setups/" + part + "/" + part + "/" + std::string(60, 'f'), "x");
  const Scan scan = ScanSetups(fs::canonical(temp.path() / "setups"));
  ASSERT_EQ(scan.bad_names.size(), 1u);
  EXPECT_NE(scan.bad_names[0].find("makes a path of 262 characters, more than the 240"), std::string::npos)
      << scan.bad_names[0];
}

TEST(ScanSetups, TheSameTreeGivesTheSameItemsWhateverTheOrderItWasMadeIn) {
  medium_test::TempFolder temp;
  const std::vector<std::string> names = {"b.txt", "A.txt", "a/x", "a.txt", "Z/y", "a b", "\xC3\xA9"};
  for (const auto& name : names) temp.Write("one/" + name, name);
  for (auto name = names.rbegin(); name != names.rend(); ++name) temp.Write("two/" + *name, *name);
  const Scan one = ScanSetups(fs::canonical(temp.path() / "one"));
  const Scan two = ScanSetups(fs::canonical(temp.path() / "two"));
  EXPECT_EQ(Paths(one.items), Paths(two.items));
  // A folder just before what it holds, byte-wise otherwise.
  EXPECT_EQ(Paths(one.items), (std::vector<std::string>{"- A.txt", "d Z", "- Z/y", "d a", "- a/x", "- a b",
                                                        "- a.txt", "- b.txt", "- \xC3\xA9"}));
}

TEST(ScanSetups, TheNewestDateIsThatOfTheTargetNotOfTheLink) {
  medium_test::TempFolder temp;
  const fs::path target = temp.Write("target.bin", "x");
  fs::create_directories(temp.path() / "s");
  fs::create_symlink(target, temp.path() / "s/link.bin");
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  const timespec new_times[2] = {{1600000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, target.c_str(), new_times, 0);
  ::utimensat(AT_FDCWD, (temp.path() / "s/link.bin").c_str(), old_times, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, (temp.path() / "s").c_str(), old_times, 0);
  EXPECT_EQ(ScanSetups(fs::canonical(temp.path() / "s")).newest, 1600000000);
}

TEST(CheckSetups, MissingWrongCaseAndFolders) {
  std::vector<Item> items;
  auto add = [&](const std::string& path, bool directory) {
    Item item;
    item.path = path;
    item.directory = directory;
    items.push_back(item);
  };
  add("Install/Orbalix20/setup.exe", false);
  add("Install/VELSARI20/setup.exe", false);
  add("Install/Setup/setup.exe", true);  // a folder of that name is no setup
  const SetupCheck check = CheckSetups(items);
  EXPECT_EQ(check.missing,
            (std::vector<std::string>{"Install/Quendra20/setup.exe", "Install/Setup/setup.exe"}));
  EXPECT_EQ(check.wrong_case,
            (std::vector<std::string>{
                "Install/VELSARI20/setup.exe (the launcher looks for Install/Velsari20/setup.exe)"}));
}

TEST(OwnTopFiles, OnlyAtTheTopAndInAnyCase) {
  // path | whether it takes one of the builder's names
  const std::pair<const char*, bool> rows[] = {
      {"Docs/autorun.inf", false},     {"AutoRun.INF", true},          {"Instalar.exe", true},
      {"instalar.sha256", true},       {"INSTALAR.SHA256", true},      {"Instalar.Sha256", true},
      {"Docs/instalar.sha256", false}, {"instalar.sha256.txt", false}, {"instalar", false},
      {"INSTALAR.EXE", true},
  };
  for (const auto& [path, own] : rows) {
    Item item;
    item.path = path;
    EXPECT_EQ(OwnTopFiles({item}), own ? std::vector<std::string>{path} : std::vector<std::string>{}) << path;
  }
  // Every one of them, not the first alone.
  Item a, b, c;
  a.path = "AUTORUN.INF";
  b.path = "Docs";
  c.path = "Instalar.SHA256";
  EXPECT_EQ(OwnTopFiles({a, b, c}), (std::vector<std::string>{"AUTORUN.INF", "Instalar.SHA256"}));
}

TEST(MakeContent, TheBuildersOwnFilesAtTheTop) {
  Item setup;
  setup.path = "Install";
  setup.directory = true;
  Item launcher;
  launcher.source = "/somewhere/instalar.exe";
  launcher.size = 5;
  const Content content = MakeContent({setup}, launcher, 1700000000, "ORBALIX");
  EXPECT_EQ(Paths(content.items), (std::vector<std::string>{"d Install", "- autorun.inf", "- instalar.exe"}));
  EXPECT_EQ(content.items[1].contents,
            "[autorun]\r\nopen=instalar.exe\r\nicon=instalar.exe,0\r\nlabel=Orbalix\r\n"
            "action=Instalar Orbalix, Quendra y Velsari\r\n");
  EXPECT_EQ(content.items[1].size, content.items[1].contents.size());
  EXPECT_FALSE(content.items[1].executable);
  EXPECT_TRUE(content.items[2].executable);
  EXPECT_EQ(content.date, 1700000000);
}

// Explorer names the drive by autorun.inf's label=, over the volume label.
// The label an autorun.inf was written for, read back only from one this
// command writes, byte for byte.
TEST(LabelOfAutorun, ReadsBackOnlyWhatThisCommandWrites) {
  for (const std::string label : {"ORBALIX", "DISCO_2_DE_3", "ORBALIX2"})
    EXPECT_EQ(LabelOfAutorun(AutorunInf(label)), label);
  std::string changed = AutorunInf("MYLABEL");
  changed.replace(changed.find("open="), 5, "OPEN=");
  const std::pair<std::string, std::string> rows[] = {
      {"", "empty"},
      {changed, "another line changed"},
      {AutorunInf("MYLABEL") + "\r\n", "a line added"},
      {"[autorun]\nlabel=MYLABEL\n", "LF line ends, the rest missing"},
  };
  for (const auto& [text, what] : rows) EXPECT_EQ(LabelOfAutorun(text), "") << what;
}

TEST(MakeContent, AutorunNamesTheDriveByTheLabelGiven) {
  const std::pair<std::string, std::string> rows[] = {
      {"ORBALIX", "label=Orbalix\r\n"},
      {"DISCO_2_DE_3", "label=DISCO_2_DE_3\r\n"},
      {"ORBALIX2", "label=ORBALIX2\r\n"},
  };
  for (const auto& [label, line] : rows) {
    const Content content = MakeContent({}, Item{}, 0, label);
    const auto autorun = std::find_if(content.items.begin(), content.items.end(),
                                      [](const Item& item) { return item.path == "autorun.inf"; });
    ASSERT_NE(autorun, content.items.end());
    EXPECT_NE(autorun->contents.find(line), std::string::npos) << label << ":\n" << autorun->contents;
    EXPECT_EQ(autorun->size, autorun->contents.size());
    EXPECT_EQ(content.label, label);
  }
}

}  // namespace
}  // namespace medium
