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
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/content.h"
#include "medium/src/content/scan.h"
#include "medium/src/content/source.h"
#include "medium/src/folder/seen.h"
#include "medium/src/image/image_plan.h"
#include "medium/src/image/marks.h"
#include "medium/src/io/place.h"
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
      {"a line added, its last line taken away",
       [&](const std::string& t) { return WithoutLastLine(t) + added; }, false},
      {"a line put among the others in the medium's order",
       [&](const std::string& t) {
         return Replaced(t, guide, guide + FileLine(HexOf("mía"), "Docs/nota.txt"));
       },
       false},
      {"a line taken away", [&](const std::string& t) { return Replaced(t, guide, ""); }, false},
      {"a checksum changed",
       [&](const std::string& t) { return Replaced(t, guide, FileLine(HexOf("otra"), "Docs/guía.txt")); },
       false},
      {"a folder's line taken away",
       [](const std::string& t) { return Replaced(t, FolderLine("Docs/a/b"), ""); }, false},
      {"written twice", [](const std::string& t) { return t + t; }, false},
  };
  for (const Row& row : rows) {
    const std::string text = row.change(list);
    ASSERT_TRUE(row.ours || text != list) << row.name;
    const ChecksumList parsed = ParseChecksumList(text);
    EXPECT_EQ(parsed.problems.empty(), row.ours) << row.name << ": " << text;
  }
  // Lines after the seal told once, at the first of them.
  const auto seal = static_cast<int>(std::count(list.begin(), list.end(), '\n'));
  EXPECT_EQ(ParseChecksumList(list + added + FileLine(HexOf("x"), "otra.txt") + FolderLine("Fotos")).problems,
            (std::vector<std::string>{"line " + std::to_string(seal + 1) +
                                      ": and the 2 after it come after the " + "list's own checksum (line " +
                                      std::to_string(seal) + "): added since the list was written"}));
  EXPECT_EQ(ParseChecksumList(Replaced(list, "\n", "\r\n") + added).problems,
            (std::vector<std::string>{"line " + std::to_string(seal + 1) +
                                      ": comes after the list's own checksum (line " + std::to_string(seal) +
                                      "): added since the list was written"}));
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
  temp.Write(std::string(".usb.instalar-tmp.AAAAAA/") + kWritingMark, "");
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
  // Judged by what the caller knows of its results: kept and told, on every
  // run, while anything in it is named.
  temp.Write(".usb.instalar-tmp.EEEEEE/instalar.exe", "MZ");
  for (int run = 0; run < 2; ++run) {
    std::vector<KeptTemporary> kept;
    const auto foreign = [](int held) {
      std::vector<std::string> others;
      for (const auto& name : ListFolder(held)) {
        if (name != "instalar.exe") others.push_back(name);
      }
      return others;
    };
    EXPECT_EQ(RemoveStaleTemporaries(dir, "usb", foreign, &kept),
              std::vector<std::string>{".usb.instalar-tmp.EEEEEE"});
    std::sort(kept.begin(), kept.end(),
              [](const KeptTemporary& a, const KeptTemporary& b) { return a.name < b.name; });
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, ".usb.instalar-tmp.CCCCCC");
    EXPECT_EQ(kept[0].foreign, std::vector<std::string>{"nota.txt"});
    EXPECT_EQ(kept[1].name, ".usb.instalar-tmp.DDDDDD");
    EXPECT_EQ(kept[1].foreign, std::vector<std::string>{"Docs"});
    temp.Write(".usb.instalar-tmp.EEEEEE/instalar.exe", "MZ");
  }
  ::close(dir);
}

// A checksum beside an image names it by any path that leads to it from
// the image's folder, as sha256sum -c there reads it.
TEST(HexFor, NamesTheImageByAnyPathThatLeadsToIt) {
  medium_test::TempFolder temp;
  const fs::path folder = fs::canonical(temp.path());
  temp.Write("d/medio.iso", "imagen");
  temp.Write("d/copia.iso", "imagen");
  temp.Write("otro/medio.iso", "otra");
  fs::create_symlink("medio.iso", folder / "d/enlace2.iso");
  fs::create_symlink("enlace2.iso", folder / "d/enlace.iso");
  fs::create_hard_link(folder / "d/medio.iso", folder / "d/duro.iso");
  const std::string image = (folder / "d/medio.iso").string();
  const std::string hex = HexOf("imagen");
  // the name on the line | whether it names the image
  const std::pair<std::string, bool> rows[] = {
      {"medio.iso", true},
      {"./medio.iso", true},
      {image, true},
      {"../d/medio.iso", true},
      {"sub/../medio.iso", false},  // no such folder: sha256sum cannot open it
      {"enlace.iso", true},
      {"duro.iso", true},
      {"copia.iso", false},  // the same bytes, another file
      {"../otro/medio.iso", false},
      {(folder / "otro/medio.iso").string(), false},
      {"falta.iso", false},
  };
  for (const auto& [named, names] : rows) {
    std::string problem;
    const std::string found = HexFor(FileLine(hex, named), "medio.iso", problem, NamesFile(image));
    EXPECT_EQ(found, names ? hex : "") << named;
    EXPECT_EQ(problem.empty(), names) << named << ": " << problem;
  }
}

// The marks of an image this command wrote, in its primary volume
// descriptor.
TEST(KindOfImage, ByTheVolumeDescriptorsMarks) {
  medium_test::TempFolder temp;
  const auto descriptor = [](const std::string& application) {
    std::string bytes(16 * 2048, '\0');
    std::string pvd(2048, '\0');
    pvd.replace(0, 6, "\1CD001");
    pvd.replace(574, 128, std::string(128, ' '));
    pvd.replace(574, application.size(), application);
    return bytes + pvd + std::string(2048, '\0');
  };
  // what the file holds | what it is
  const std::pair<std::string, ImageKind> rows[] = {
      {"", ImageKind::kNone},
      {"texto\n", ImageKind::kNone},
      {std::string(64 << 10, '\0'), ImageKind::kNone},
      {descriptor(kApplicationId).substr(0, 16 * 2048 + 100), ImageKind::kNone},
      {descriptor("MKISOFS"), ImageKind::kOther},
      {descriptor(std::string(kApplicationId) + "2"), ImageKind::kOther},
      {descriptor(""), ImageKind::kOther},
      {descriptor(kApplicationId), ImageKind::kOurs},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const fs::path file = temp.Write("f" + std::to_string(i), rows[i].first);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string error;
    EXPECT_EQ(KindOfImage(fd, error), rows[i].second) << i;
    EXPECT_EQ(error, "") << i;
    ::close(fd);
  }
}

// An image is replaced only while it is the very file proven ours: one put
// in its place since, or one that appeared where there was none, is left
// as it is.
TEST(ReplaceProven, OnlyTheFileProven) {
  medium_test::TempFolder temp;
  const fs::path folder = temp.path();
  const auto identity = [&](const std::string& name) {
    struct stat s = {};
    ::lstat((folder / name).c_str(), &s);
    return IdentityOf(s);
  };
  const auto text = [&](const std::string& name) {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Row {
    const char* name;
    bool earlier;                     // an earlier image there when proven
    std::function<void()> meanwhile;  // what happens before it is replaced
    bool replaced;
  };
  const Row rows[] = {
      {"the earlier image as proven", true, [] {}, true},
      {"nothing there, nothing since", false, [] {}, true},
      {"the earlier image replaced by the user's file", true,
       [&] {
         temp.Write("nuevo", "del usuario");
         fs::rename(folder / "nuevo", folder / "t.iso");
       },
       false},
      {"the earlier image written to", true, [&] { std::ofstream(folder / "t.iso", std::ios::app) << "más"; },
       false},
      {"a file of the user's where there was none", false, [&] { temp.Write("t.iso", "del usuario"); },
       false},
      {"the earlier image gone", true, [&] { fs::remove(folder / "t.iso"); }, true},
  };
  for (const Row& row : rows) {
    fs::remove(folder / "t.iso");
    std::optional<Identity> proven;
    if (row.earlier) {
      temp.Write("t.iso", "anterior");
      proven = identity("t.iso");
    }
    temp.Write(".t.iso.instalar-tmp.AAAAAA", "nueva");
    row.meanwhile();
    const std::string before = fs::exists(folder / "t.iso") ? text("t.iso") : "";
    const int dir = OpenFolder(folder);
    const std::string failed = ReplaceProven(dir, ".t.iso.instalar-tmp.AAAAAA", "t.iso", proven, "t.iso");
    ::close(dir);
    EXPECT_EQ(failed.empty(), row.replaced) << row.name << ": " << failed;
    EXPECT_EQ(text("t.iso"), row.replaced ? "nueva" : before) << row.name;
    fs::remove(folder / ".t.iso.instalar-tmp.AAAAAA");
  }
}

}  // namespace
}  // namespace medium
