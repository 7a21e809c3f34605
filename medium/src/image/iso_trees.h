// The trees of names a disc image carries, read from its own bytes: Joliet,
// which Windows reads, and ISO 9660 with Rock Ridge, which Linux and other
// systems read. A check trusts neither alone: each is read with limits (a
// folder read twice is a loop; depth and entries are bounded), and the two
// must hold the same files with the same data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "medium/src/check/damage.h"

namespace medium {

// Deeper than any path of 240 UTF-16 units, the most Joliet holds, can go.
inline constexpr int kMaxFolderDepth = 128;
// Far more than any medium of setups holds; bounds the memory a tree takes.
inline constexpr std::size_t kMaxTreeEntries = 1000000;

// One piece of a file's data: its first 2048-byte block and its bytes.
struct IsoSection {
  std::uint32_t block = 0;
  std::uint32_t size = 0;
  bool operator==(const IsoSection&) const = default;
};

struct IsoEntry {
  bool directory = false;
  bool file = false;  // neither: a link or a special file, as Rock Ridge says
  std::uint64_t size = 0;
  std::vector<IsoSection> sections;
};

struct IsoTree {
  bool present = false;
  // By path, "/" between names, none in front.
  std::map<std::string, IsoEntry> entries;
};

struct IsoTrees {
  IsoTree joliet, rock;
  // What the trees show wrong, compared too; "" as the path for the image
  // as a whole.
  std::vector<Damage> damaged;
  // A read failed (an I/O error): "" or one line.
  std::string read_error;
  // The entries the checks go by: Joliet's, and what only Rock Ridge
  // holds; valid while these trees live.
  std::map<std::string, const IsoEntry*> Merged() const;
};

// `count` blocks of 2048 bytes from `block` on into `out`: fewer at the end
// of the image. False, with errno set, when the read failed.
using BlockReader = std::function<bool(std::uint64_t block, std::size_t count, std::string& out)>;

// The volume descriptors, each tree and its path tables, read through
// `read`, and the trees compared.
IsoTrees ReadIsoTrees(const BlockReader& read);

}  // namespace medium
