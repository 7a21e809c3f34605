// What the builder finds at a target and removes, it proves its own: an
// earlier medium's list is one this command wrote, sealed by its own
// checksum; an earlier medium being removed keeps its list while anything
// else of it is kept; a temporary left by an earlier run is removed only
// when it holds nothing but what that run wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "medium/src/checksum_list.h"
#include "medium/src/content.h"
#include "medium/src/place.h"
#include "medium/src/scan.h"
#include "medium/src/seen.h"
#include "medium/src/source.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

int OpenFolder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

Content SomeContent(const medium_test::TempFolder& temp) {
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, setup);
  temp.Write("setups/Docs/a/b/hondo.txt", "hondo");
  temp.Write("setups/Docs/guía.txt", "guía");
  Scan scan = ScanSetups(fs::canonical(temp.path() / "setups"));
  Item launcher;
  launcher.source = temp.Write("instalar.exe", "MZ launcher");
  struct stat s = {};
  ::stat(launcher.source.c_str(), &s);
  NoteSource(launcher, s);
  return MakeContent(std::move(scan.items), launcher, 1700000000, "ORBALIX");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Its lines without the last one.
std::string WithoutLastLine(const std::string& text) {
  return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

TEST(ChecksumList, SealedByItsOwnChecksum) {
  medium_test::TempFolder temp;
  const Content content = SomeContent(temp);
  std::vector<std::string> hexes;
  for (const auto& item : content.items) hexes.push_back(item.directory ? "" : HexOf(item.path));
  const std::string list = ListText(content, hexes);
  EXPECT_EQ(ListSize(content), list.size());
  const std::string added = FileLine(HexOf("mía"), "nota.txt");
  const std::string guide = FileLine(HexOf("Docs/guía.txt"), "Docs/guía.txt");
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> change;
    bool ours;
  };
  const Row rows[] = {
      {"as written", [](const std::string& t) { return t; }, true},
      // Forms sha256sum reads alike: the same lines.
      {"with CR LF line ends", [](const std::string& t) { return Replaced(t, "\n", "\r\n"); }, true},
      {"with binary marks", [](const std::string& t) { return Replaced(t, "  ", " *"); }, true},
      // Lines added by hand, at the end, among the others, in place of one.
      {"a line added at the end", [&](const std::string& t) { return t + added; }, false},
      {"a line added, its last line taken away", [&](const std::string& t) { return WithoutLastLine(t) + added; },
       false},
      {"a line put among the others in the medium's order",
       [&](const std::string& t) { return Replaced(t, guide, guide + FileLine(HexOf("mía"), "Docs/nota.txt")); },
       false},
      {"a line taken away", [&](const std::string& t) { return Replaced(t, guide, ""); }, false},
      {"a checksum changed",
       [&](const std::string& t) { return Replaced(t, guide, FileLine(HexOf("otra"), "Docs/guía.txt")); }, false},
      {"a folder's line taken away", [](const std::string& t) { return Replaced(t, FolderLine("Docs/a/b"), ""); },
       false},
      {"written twice", [](const std::string& t) { return t + t; }, false},
  };
  for (const Row& row : rows) {
    const std::string text = row.change(list);
    ASSERT_TRUE(row.ours || text != list) << row.name;
    const ChecksumList parsed = ParseChecksumList(text);
    EXPECT_EQ(parsed.problems.empty(), row.ours) << row.name << ": " << text;
  }
}

TEST(RemoveSeen, KeepsTheListWhileAnythingElseIsKept) {
  medium_test::TempFolder temp;
  const fs::path earlier = temp.path() / "earlier";
  temp.Write("earlier/instalar.sha256", "the list");
  temp.Write("earlier/autorun.inf", "[autorun]");
  temp.Write("earlier/Docs/a/b/hondo.txt", "hondo");
  for (const bool saved : {true, false}) {
    const int where = OpenFolder(temp.path());
    const int dir = OpenFolder(earlier);
    const Seen seen = Look(dir);
    if (saved) temp.Write("earlier/Docs/a/nota.txt", "mía");
    std::vector<std::string> kept;
    RemoveSeen(where, "earlier", "", seen, kept);
    ::close(dir);
    ::close(where);
    if (saved) {
      EXPECT_EQ(kept, std::vector<std::string>{"Docs/a/nota.txt"});
      // What proves the rest of it ours stays with what was kept.
      EXPECT_TRUE(fs::exists(earlier / "instalar.sha256"));
      EXPECT_FALSE(fs::exists(earlier / "autorun.inf"));
      EXPECT_FALSE(fs::exists(earlier / "Docs/a/b"));
      fs::remove(earlier / "Docs/a/nota.txt");
    } else {
      EXPECT_EQ(kept, std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(earlier));
    }
  }
}

TEST(RemoveStaleTemporaries, NeverOneHoldingWhatItsRunDidNotWrite) {
  medium_test::TempFolder temp;
  const int dir = OpenFolder(temp.path());
  // Left by a run killed while it wrote: marked so.
  temp.Write(".usb.instalar-tmp.AAAAAA/instalar;being-written", "");
  temp.Write(".usb.instalar-tmp.AAAAAA/Install/Setup/setup.exe", "MZ");
  // Folders alone, nothing in them.
  fs::create_directories(temp.path() / ".usb.instalar-tmp.BBBBBB/Install/Setup");
  // An earlier medium swapped out, with a file saved into it meanwhile, at
  // the top and deeper.
  temp.Write(".usb.instalar-tmp.CCCCCC/nota.txt", "mía");
  temp.Write(".usb.instalar-tmp.DDDDDD/Docs/a/nota.txt", "mía");
  std::vector<std::string> removed = RemoveStaleTemporaries(dir, "usb");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{".usb.instalar-tmp.AAAAAA", ".usb.instalar-tmp.BBBBBB"}));
  EXPECT_TRUE(fs::exists(temp.path() / ".usb.instalar-tmp.CCCCCC/nota.txt"));
  EXPECT_TRUE(fs::exists(temp.path() / ".usb.instalar-tmp.DDDDDD/Docs/a/nota.txt"));
  ::close(dir);
}

}  // namespace
}  // namespace medium
