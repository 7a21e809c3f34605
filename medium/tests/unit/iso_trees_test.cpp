#include "medium/src/image/iso_trees.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace medium {
namespace {

constexpr std::size_t kBlock = 2048;
// The small image the cases are made of: descriptors at 16 to 18, path
// tables at 19 to 22, the two top folders at 23 (ISO 9660) and 24
// (Joliet), data from 25 on, 40 blocks in all.
constexpr std::uint32_t kRockRoot = 23, kJolietRoot = 24, kVolume = 40;

std::string Little32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
std::string Big32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string Both32(std::uint32_t v) { return Little32(v) + Big32(v); }

std::string Joliet(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

// A directory record; its system use field after the name.
std::string Record(const std::string& name, std::uint32_t block, std::uint32_t size, unsigned flags = 0,
                   const std::string& system_use = "") {
  std::string record(1, '\0');
  record += '\0' + Both32(block) + Both32(size) + std::string(7, '\0');
  record += static_cast<char>(flags);
  record += std::string(2, '\0') + std::string("\x01\x00\x00\x01", 4) + static_cast<char>(name.size()) + name;
  if (name.size() % 2 == 0) record += '\0';
  record += system_use;
  if (record.size() % 2 != 0) record += '\0';
  record[0] = static_cast<char>(record.size());
  return record;
}

std::string Field(const std::string& signature, const std::string& data) {
  return signature + static_cast<char>(4 + data.size()) + '\x01' + data;
}
std::string Name(const std::string& name, unsigned flags = 0) {
  return Field("NM", std::string(1, static_cast<char>(flags)) + name);
}
std::string Continue(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
  return Field("CE", Both32(block) + Both32(offset) + Both32(length));
}

struct Disc {
  // The records of each top folder after "." and "..".
  std::vector<std::string> rock, joliet;
  // Blocks of data or of Rock Ridge continuation areas, by number.
  std::vector<std::pair<std::uint32_t, std::string>> blocks;
  bool with_joliet = true;
  // SUSP's SP field in the top folder's "." record: Rock Ridge is there.
  bool rock_ridge = true;

  std::string Bytes() const {
    std::string image(kVolume * kBlock, '\0');
    const auto put = [&](std::size_t at, const std::string& bytes) {
      image.replace(at, bytes.size(), bytes);
    };
    const auto descriptor = [&](std::uint32_t block, char type, std::uint32_t root, std::uint32_t tables) {
      const std::size_t at = block * kBlock;
      put(at, std::string(1, type) + "CD001\x01");
      put(at + 80, Both32(kVolume));
      put(at + 128, std::string("\x00\x08\x08\x00", 4));
      put(at + 132, Both32(10));
      put(at + 140, Little32(tables));
      put(at + 148, Big32(tables + 1));
      put(at + 156, Record(std::string(1, '\0'), root, kBlock, 2));
      // The path tables: the top folder alone.
      put(tables * kBlock, std::string("\x01\x00", 2) + Little32(root) + std::string("\x01\x00\x00\x00", 4));
      put((tables + 1) * kBlock,
          std::string("\x01\x00", 2) + Big32(root) + std::string("\x00\x01\x00\x00", 4));
    };
    descriptor(16, '\x01', kRockRoot, 19);
    if (with_joliet) {
      descriptor(17, '\x02', kJolietRoot, 21);
      put(17 * kBlock + 88, "%/E");
    }
    put((with_joliet ? 18 : 17) * kBlock,
        "\xFF"
        "CD001\x01");
    const auto folder = [&](std::uint32_t block, const std::string& top_fields,
                            const std::vector<std::string>& records) {
      std::string body = Record(std::string(1, '\0'), block, kBlock, 2, top_fields) +
                         Record(std::string(1, '\1'), block, kBlock, 2);
      for (const auto& record : records) body += record;
      put(block * kBlock, body);
    };
    folder(kRockRoot, rock_ridge ? std::string("SP\x07\x01\xBE\xEF\x00", 7) : "", rock);
    if (with_joliet) folder(kJolietRoot, "", joliet);
    for (const auto& [block, bytes] : blocks) put(block * kBlock, bytes);
    return image;
  }
};

// The image read as the check reads it; a read of `failing` fails.
IsoTrees Read(const std::string& image, std::uint64_t failing = UINT64_MAX) {
  return ReadIsoTrees([&](std::uint64_t block, std::size_t count, std::string& out) {
    if (block <= failing && failing < block + count) {
      errno = EIO;
      return false;
    }
    const std::size_t at = static_cast<std::size_t>(block * kBlock);
    out = at < image.size() ? image.substr(at, count * kBlock) : "";
    return true;
  });
}

std::string Reasons(const IsoTrees& trees) {
  std::string text;
  for (const auto& damage : trees.damaged) text += damage.path + ": " + damage.reason + "\n";
  return text;
}

// Two files, the same in both trees.
Disc Good() {
  Disc disc;
  disc.rock = {Record("A.TXT;1", 25, 5, 0, Name("a.txt")), Record("B.TXT;1", 26, 6, 0, Name("b.txt"))};
  disc.joliet = {Record(Joliet("a.txt"), 25, 5), Record(Joliet("b.txt"), 26, 6)};
  disc.blocks = {{25, "hello"}, {26, "world!"}};
  return disc;
}

TEST(ReadIsoTrees, ReadsBothTreesOfAGoodImage) {
  const IsoTrees trees = Read(Good().Bytes());
  EXPECT_EQ(Reasons(trees), "");
  ASSERT_TRUE(trees.joliet.present && trees.rock.present);
  for (const auto* tree : {&trees.joliet, &trees.rock}) {
    ASSERT_EQ(tree->entries.size(), 2u);
    const IsoEntry& b = tree->entries.at("b.txt");
    EXPECT_TRUE(b.file);
    EXPECT_EQ(b.size, 6u);
    EXPECT_EQ(b.sections, (std::vector<IsoSection>{{26, 6}}));
  }
  EXPECT_EQ(trees.Merged().size(), 2u);
}

TEST(ReadIsoTrees, FindsWhatOneTreeHidesOrBothShowWrong) {
  struct Case {
    const char* name;
    void (*change)(Disc&);
    const char* says;  // "" for no damage
  };
  const Case cases[] = {
      {"a Rock Ridge name continued in its continuation area",
       [](Disc& d) {
         d.rock[0] = Record("A.TXT;1", 25, 5, 0, Name("a.", 1) + Continue(30, 100, 9));
         d.blocks.emplace_back(30, std::string(100, '\0') + Name("txt"));
       },
       ""},
      {"no Joliet", [](Disc& d) { d.with_joliet = false; }, ": the image has no Joliet tree"},
      {"no Rock Ridge names", [](Disc& d) { d.rock_ridge = false; },
       ": the ISO 9660 tree has no Rock Ridge names"},
      {"a record without its Rock Ridge name", [](Disc& d) { d.rock[1] = Record("B.TXT;1", 26, 6); },
       "B.TXT: is in the Rock Ridge tree only"},
      {"a file in Joliet only", [](Disc& d) { d.rock.pop_back(); }, "b.txt: is in the Joliet tree only"},
      {"a Rock Ridge name other than Joliet's",
       [](Disc& d) { d.rock[1] = Record("B.TXT;1", 26, 6, 0, Name("c.txt")); },
       "c.txt: is in the Rock Ridge tree only"},
      {"other data in each tree", [](Disc& d) { d.rock[1] = Record("B.TXT;1", 25, 5, 0, Name("b.txt")); },
       "b.txt: the Joliet and the Rock Ridge tree lead to other data"},
      {"a size whose byte orders differ",
       [](Disc& d) {
         d.joliet[0] = Record(Joliet("a.txt"), 25, 5);
         d.joliet[0][17] = '\x09';
       },
       "a.txt: its record gives its data's place or size in two byte orders that differ"},
      {"data beyond the volume", [](Disc& d) { d.joliet[0] = Record(Joliet("a.txt"), 39, 4096); },
       "a.txt: its data lies beyond the end of the volume"},
      {"an interleaved file", [](Disc& d) { d.joliet[0][26] = '\x01'; },
       "a.txt: its record has attributes this builder never writes"},
      {"a hidden file", [](Disc& d) { d.joliet[1] = Record(Joliet("b.txt"), 26, 6, 0x01); },
       "b.txt: its record has attributes"},
      {"a relocated folder",
       [](Disc& d) { d.rock[1] = Record("B.TXT;1", 26, 6, 0, Name("b.txt") + Field("CL", Both32(30))); },
       "b.txt: is a folder moved elsewhere"},
      {"Rock Ridge fields that continue in a loop",
       [](Disc& d) {
         d.rock[0] = Record("A.TXT;1", 25, 5, 0, Name("a", 1) + Continue(30, 0, 28));
         d.blocks.emplace_back(30, Continue(30, 0, 28));
       },
       "a: its Rock Ridge fields continue too far"},
      {"a name longer than its record", [](Disc& d) { d.joliet[1][32] = '\x7F'; },
       "/: a record of it has a name longer than the record in the Joliet tree"},
      {"a folder that holds itself",
       [](Disc& d) { d.joliet.push_back(Record(Joliet("again"), kJolietRoot, kBlock, 2)); },
       "again/: leads to a folder read already in the Joliet tree (a loop)"},
      {"a name twice", [](Disc& d) { d.joliet.push_back(Record(Joliet("b.txt"), 26, 6)); },
       "b.txt: is twice in the Joliet tree"},
      {"a piece without its last", [](Disc& d) { d.joliet.push_back(Record(Joliet("big"), 27, 2048, 0x80)); },
       "big: its last piece (extent) is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disc disc = Good();
    c.change(disc);
    const std::string reasons = Reasons(Read(disc.Bytes()));
    if (std::string(c.says).empty()) {
      EXPECT_EQ(reasons, "");
    } else {
      EXPECT_NE(reasons.find(c.says), std::string::npos) << reasons;
    }
  }
}

TEST(ReadIsoTrees, AFileInPiecesIsOneEntry) {
  Disc disc = Good();
  disc.joliet.push_back(Record(Joliet("big"), 27, 2048, 0x80));
  disc.joliet.push_back(Record(Joliet("big"), 29, 10));
  disc.rock.push_back(Record("BIG;1", 27, 2048, 0x80, Name("big")));
  disc.rock.push_back(Record("BIG;1", 29, 10, 0, Name("big")));
  const IsoTrees trees = Read(disc.Bytes());
  EXPECT_EQ(Reasons(trees), "");
  for (const auto* tree : {&trees.joliet, &trees.rock}) {
    const IsoEntry& big = tree->entries.at("big");
    EXPECT_EQ(big.size, 2058u);
    EXPECT_EQ(big.sections, (std::vector<IsoSection>{{27, 2048}, {29, 10}}));
  }
}

TEST(ReadIsoTrees, PathTablesListTheFolders) {
  Disc disc = Good();
  disc.joliet.push_back(Record(Joliet("Docs"), 31, kBlock, 2));
  disc.rock.push_back(Record("DOCS", 32, kBlock, 2, Name("Docs")));
  disc.blocks.emplace_back(
      31, Record(std::string(1, '\0'), 31, kBlock, 2) + Record(std::string(1, '\1'), kJolietRoot, kBlock, 2));
  disc.blocks.emplace_back(
      32, Record(std::string(1, '\0'), 32, kBlock, 2) + Record(std::string(1, '\1'), kRockRoot, kBlock, 2));
  // The tables list the top folder alone.
  const std::string reasons = Reasons(Read(disc.Bytes()));
  for (const char* table : {"ISO 9660 tree's L", "ISO 9660 tree's M", "Joliet tree's L", "Joliet tree's M"})
    EXPECT_NE(reasons.find(std::string(table) + " path table does not list the folders"), std::string::npos)
        << table << "\n"
        << reasons;
}

TEST(ReadIsoTrees, AFailedReadIsToldAsOne) {
  const IsoTrees trees = Read(Good().Bytes(), kJolietRoot);
  EXPECT_EQ(
      trees.read_error.rfind("reading the image failed at byte " + std::to_string(kJolietRoot * kBlock), 0),
      0u)
      << trees.read_error;
}

}  // namespace
}  // namespace medium
