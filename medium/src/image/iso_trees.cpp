#include "medium/src/image/iso_trees.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "medium/src/content/names.h"

namespace medium {
namespace {

constexpr std::size_t kBlock = 2048;
constexpr std::uint64_t kFirstDescriptor = 16;
// More descriptors than a disc has before its terminator.
constexpr std::uint64_t kMaxDescriptors = 64;
// Continuation areas of one record's Rock Ridge fields, and their bytes.
constexpr int kMaxContinuations = 16;
constexpr std::size_t kMaxSystemUse = 64 * 1024;
// The blocks of continuation areas a tree reads (one is kept, so that
// areas packed in one block, as libisofs writes them, are read once): far
// more than any image of setups needs, few enough to read in seconds.
constexpr std::size_t kMaxContinuationReads = 100000;
// Folders are read this many blocks at a time.
constexpr std::size_t kReadBlocks = 32;

std::uint32_t Little32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Big32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
std::uint16_t Little16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint16_t Big16(const unsigned char* p) { return static_cast<std::uint16_t>(p[1] | p[0] << 8); }
// A number recorded in both byte orders, as ISO 9660 does: nullopt when
// the two differ, since readers differ in which they go by.
std::optional<std::uint32_t> Both32(const unsigned char* p) {
  if (Little32(p) != Big32(p + 4)) return std::nullopt;
  return Little32(p);
}

const unsigned char* Bytes(const std::string& text, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

// A Joliet name (UTF-16, big-endian) as UTF-8; nullopt if it is not one.
std::optional<std::string> JolietName(const unsigned char* p, std::size_t length) {
  if (length % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < length; i += 2) {
    char32_t c = Big16(p + i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < length) {
      const char32_t low = Big16(p + i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(c, out);
  }
  return out;
}

// A name without the version ISO 9660 may give it (";1") and, for plain
// ISO 9660 names, the dot of an empty extension.
std::string WithoutVersion(std::string name, bool plain) {
  const auto semicolon = name.rfind(';');
  if (semicolon != std::string::npos &&
      name.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
    name.erase(semicolon);
  if (plain && name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

// A name no path can hold as it is.
bool Unusable(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// What the Rock Ridge fields of one record say.
struct RockFields {
  std::string name;
  bool has_name = false;
  std::optional<std::uint32_t> mode;
  bool link = false;
  bool relocated = false;   // CL, PL or RE: a folder moved elsewhere
  bool compressed = false;  // ZF: the data is not the file's bytes
  std::string malformed;
};

// One directory record, as read.
struct Record {
  std::string stored;  // the identifier's bytes
  std::optional<std::uint32_t> block, size;
  unsigned flags = 0;
  bool extended = false;  // an extended attribute record before its data
  bool interleaved = false;
  std::string system_use;
};

constexpr unsigned kDirectoryFlag = 0x02;
constexpr unsigned kMultiExtentFlag = 0x80;
// Hidden, associated, record format, permissions, reserved: none of them
// written by this builder, and each read differently by each system.
constexpr unsigned kOtherFlags = 0x7D;

// The record at `at` of a block of `length` bytes, or "" and the record;
// else what is wrong with it.
std::string ParseRecord(const unsigned char* block, std::size_t at, std::size_t length, Record& record) {
  const std::size_t size = block[at];
  if (size < 34 || at + size > length) return "a record of it is cut short or runs past its block";
  const std::size_t name_length = block[at + 32];
  if (33 + name_length > size) return "a record of it has a name longer than the record";
  record.stored.assign(reinterpret_cast<const char*>(block + at + 33), name_length);
  record.block = Both32(block + at + 2);
  record.size = Both32(block + at + 10);
  record.flags = block[at + 25];
  record.extended = block[at + 1] != 0;
  record.interleaved = block[at + 26] != 0 || block[at + 27] != 0;
  const std::size_t system_use = 33 + name_length + (name_length % 2 == 0 ? 1 : 0);
  if (system_use < size)
    record.system_use.assign(reinterpret_cast<const char*>(block + at + system_use), size - system_use);
  return "";
}

class TreeReader {
 public:
  TreeReader(const BlockReader& read, std::uint64_t volume_blocks, bool joliet, IsoTree& tree,
             std::vector<Damage>& damaged, std::string& read_error)
      : read_(read),
        volume_blocks_(volume_blocks),
        joliet_(joliet),
        tree_(tree),
        damaged_(damaged),
        read_error_(read_error),
        tree_name_(joliet ? "Joliet" : "Rock Ridge") {}

  // The folders from the root's record (in its descriptor) on. The plain
  // ISO 9660 path of each folder goes to `folders` with its first block,
  // for the path tables.
  void Read(const std::string& descriptor, std::map<std::string, std::uint32_t>& folders) {
    Record root;
    const std::string problem = ParseRecord(Bytes(descriptor), 156, 190, root);
    if (!problem.empty() || !root.block || !root.size || (root.flags & kDirectoryFlag) == 0) {
      Whole("the " + tree_name_ + " tree's top folder is not recorded as one");
      return;
    }
    tree_.present = true;
    struct Pending {
      std::string path, plain;
      IsoSection extent;
      int depth;
    };
    std::vector<Pending> pending = {{"", "", {*root.block, *root.size}, 0}};
    seen_.insert(*root.block);
    while (!pending.empty() && !stopped_ && read_error_.empty()) {
      Pending folder = std::move(pending.back());
      pending.pop_back();
      folders.emplace(folder.plain, folder.extent.block);
      std::vector<std::pair<std::string, IsoEntry>> children;
      std::vector<std::string> plain_names;
      ReadFolder(folder.path, folder.extent, children, plain_names);
      if (too_many_) {
        // Not read whole, it is no tree to go by.
        Whole("the " + tree_name_ + " tree holds more than " + std::to_string(kMaxTreeEntries) +
              " entries; it was not read further");
        tree_.entries.clear();
        tree_.present = false;
        return;
      }
      for (std::size_t i = 0; i < children.size() && !stopped_; ++i) {
        auto& [name, entry] = children[i];
        const std::string path = folder.path.empty() ? name : folder.path + "/" + name;
        if (tree_.entries.contains(path)) {
          Damaged(path, "is twice in the " + tree_name_ + " tree");
          continue;
        }
        if (entry.directory) {
          const IsoSection extent = entry.sections.front();
          if (!seen_.insert(extent.block).second) {
            Damaged(path + "/", "leads to a folder read already in the " + tree_name_ +
                                    " tree (a loop); what it holds was not read");
          } else if (folder.depth + 1 >= kMaxFolderDepth) {
            Damaged(path + "/", "holds folders nested more than " + std::to_string(kMaxFolderDepth) +
                                    " deep in the " + tree_name_ + " tree; they were not read");
          } else {
            const std::string plain =
                folder.plain.empty() ? plain_names[i] : folder.plain + "/" + plain_names[i];
            pending.push_back({path, plain, extent, folder.depth + 1});
          }
          entry.sections.clear();
        }
        tree_.entries.emplace(path, std::move(entry));
      }
    }
  }

 private:
  void Whole(const std::string& reason) { damaged_.push_back({"", reason}); }
  void Damaged(const std::string& path, const std::string& reason) { damaged_.push_back({path, reason}); }
  static std::string Shown(const std::string& folder) { return folder.empty() ? "/" : folder + "/"; }
  static std::string Child(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }

  // Reads `blocks` blocks from `block`; false once the image has ended or
  // a read failed (which is told).
  bool ReadBlocks(std::uint64_t block, std::size_t blocks, std::string& out) {
    out.clear();
    if (!read_(block, blocks, out)) {
      if (read_error_.empty())
        read_error_ = "reading the image failed at byte " + std::to_string(block * kBlock) + ": " +
                      std::strerror(errno);
      return false;
    }
    return true;
  }

  // The entries of one folder, "." and ".." left out: each with its name
  // in this tree and its plain ISO 9660 name.
  void ReadFolder(const std::string& path, IsoSection extent,
                  std::vector<std::pair<std::string, IsoEntry>>& children,
                  std::vector<std::string>& plain_names) {
    const std::uint64_t blocks = (std::uint64_t{extent.size} + kBlock - 1) / kBlock;
    if (extent.block + blocks > volume_blocks_) {
      Damaged(Shown(path), "lies beyond the end of the volume in the " + tree_name_ + " tree");
      return;
    }
    // Folders may not overlap: all of them together lie within the volume.
    folder_blocks_ += blocks;
    if (folder_blocks_ > volume_blocks_) {
      Whole("the " + tree_name_ +
            " tree's folders take more blocks than the volume has; it was read no further");
      stopped_ = true;
      return;
    }
    std::size_t index = 0;
    // A file in several extents: its records so far.
    std::optional<std::pair<std::string, IsoEntry>> open;
    std::string plain_open;
    std::string data;
    for (std::uint64_t done = 0; done < blocks; done += kReadBlocks) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlocks, blocks - done));
      if (!ReadBlocks(extent.block + done, count, data)) return;
      if (data.size() < count * kBlock) {
        Damaged(Shown(path), "lies beyond the end of the image in the " + tree_name_ + " tree");
        return;
      }
      for (std::size_t b = 0; b < count; ++b) {
        const unsigned char* block = Bytes(data, b * kBlock);
        // The last block holds only what the folder's size covers.
        const std::uint64_t start = (done + b) * kBlock;
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, extent.size - start));
        for (std::size_t at = 0; at < length && block[at] != 0;) {
          Record record;
          std::string problem = ParseRecord(block, at, length, record);
          if (!problem.empty()) {
            Damaged(Shown(path), problem + " in the " + tree_name_ + " tree");
            return;
          }
          at += block[at];
          const bool self = record.stored == std::string(1, '\0'),
                     parent = record.stored == std::string(1, '\1');
          if (index < 2) {
            // Some readers go by "." for the folder's place and size: it must
            // lead where the parent's record does. ("..", which libisofs
            // writes leading to the folder itself in Joliet, no reader
            // here goes by.)
            const bool leads =
                index == 0 ? self && record.block == extent.block && record.size == extent.size : parent;
            if (!leads) {
              Damaged(Shown(path),
                      "does not begin with a \".\" record that leads to itself and a \"..\" record in "
                      "the " +
                          tree_name_ + " tree");
              return;
            }
            if (index == 0 && path.empty() && !joliet_) rock_ = HasSharing(record.system_use);
            ++index;
            continue;
          }
          ++index;
          if (self || parent) {
            Damaged(Shown(path), "holds a second \".\" or \"..\" record in the " + tree_name_ + " tree");
            return;
          }
          std::string plain;
          std::optional<std::string> name;
          if (joliet_) {
            name = JolietName(Bytes(record.stored), record.stored.size());
            if (name) name = WithoutVersion(*name, false);
          } else {
            plain = WithoutVersion(record.stored, true);
            name = plain;
          }
          const RockFields fields = joliet_ || !rock_ ? RockFields() : Rock(record.system_use, skip_);
          if (fields.has_name) name = fields.name;
          if (joliet_) plain = name.value_or("");
          const std::string shown_name = name.value_or("?");
          const std::string child = path.empty() ? shown_name : path + "/" + shown_name;
          if (!name || Unusable(*name)) {
            Damaged(Shown(path), "holds a name no system can use in the " + tree_name_ + " tree");
            continue;
          }
          if (!fields.malformed.empty()) Damaged(child, fields.malformed + " in the " + tree_name_ + " tree");
          if (fields.relocated) {
            Damaged(child,
                    "is a folder moved elsewhere (Rock Ridge CL, PL or RE), which this builder never writes");
            continue;
          }
          if (fields.compressed) Damaged(child, "is compressed (zisofs), which this builder never writes");
          if (!record.block || !record.size) {
            Damaged(child,
                    "its record gives its data's place or size in two byte orders that differ, in the " +
                        tree_name_ + " tree");
            continue;
          }
          if (record.extended || record.interleaved || (record.flags & kOtherFlags) != 0)
            Damaged(child,
                    "its record has attributes this builder never writes (hidden, associated, "
                    "interleaved or extended), in the " +
                        tree_name_ + " tree");
          const bool directory = (record.flags & kDirectoryFlag) != 0;
          if (fields.mode && ((*fields.mode & 0170000) == 0040000) != directory)
            Damaged(child, "its Rock Ridge type and its record disagree on whether it is a folder");
          const std::uint64_t data_blocks = (std::uint64_t{*record.size} + kBlock - 1) / kBlock;
          if (*record.size > 0 && *record.block + data_blocks > volume_blocks_) {
            Damaged(child, "its data lies beyond the end of the volume in the " + tree_name_ + " tree");
            continue;
          }
          // The pieces of a file in several extents come one after another,
          // under one name, each but the last with the flag set.
          if (open && open->first != *name) {
            Damaged(Child(path, open->first),
                    "its pieces (extents) are not recorded together in the " + tree_name_ + " tree");
            open.reset();
          }
          if (!open) {
            IsoEntry entry;
            entry.directory = directory;
            entry.file = !directory && !fields.link && (!fields.mode || (*fields.mode & 0170000) == 0100000);
            open.emplace(*name, std::move(entry));
            plain_open = plain;
          }
          open->second.sections.push_back({*record.block, *record.size});
          open->second.size += *record.size;
          if ((record.flags & kMultiExtentFlag) != 0 && !directory) continue;
          if (tree_.entries.size() + children.size() >= kMaxTreeEntries) {
            too_many_ = true;
            return;
          }
          children.push_back(std::move(*open));
          plain_names.push_back(plain_open);
          open.reset();
        }
      }
    }
    if (open)
      Damaged(Child(path, open->first), "its last piece (extent) is missing in the " + tree_name_ + " tree");
  }

  // Whether the top folder's "." record begins with SUSP's SP field: the
  // tree then has Rock Ridge fields (and SP says how many bytes each
  // record's own fields skip).
  bool HasSharing(const std::string& fields) {
    if (fields.size() < 7 || fields.compare(0, 2, "SP") != 0 || Bytes(fields)[2] != 7 ||
        Bytes(fields)[4] != 0xBE || Bytes(fields)[5] != 0xEF)
      return false;
    skip_ = Bytes(fields)[6];
    return true;
  }

  // The Rock Ridge fields of a record, its continuation areas followed.
  RockFields Rock(const std::string& system_use, std::size_t skip) {
    RockFields fields;
    std::string area = skip < system_use.size() ? system_use.substr(skip) : std::string();
    std::size_t total = area.size();
    for (int continuations = 0;;) {
      std::optional<IsoSection> next;
      std::uint32_t next_offset = 0;
      for (std::size_t at = 0; at + 4 <= area.size();) {
        const unsigned char* field = Bytes(area, at);
        const std::size_t length = field[2];
        if (length < 4 || at + length > area.size()) {
          fields.malformed = "its Rock Ridge fields are malformed";
          return fields;
        }
        const std::string signature(reinterpret_cast<const char*>(field), 2);
        if (signature == "ST") break;
        if (signature == "NM" && length >= 5) {
          // The "." and ".." flags name no entry of their own.
          if ((field[4] & 0x06) == 0) {
            fields.name.append(reinterpret_cast<const char*>(field + 5), length - 5);
            fields.has_name = true;
          }
        } else if (signature == "PX" && length >= 36) {
          fields.mode = Both32(field + 4);
          if (!fields.mode) fields.malformed = "its Rock Ridge mode is given in two byte orders that differ";
        } else if (signature == "SL") {
          fields.link = true;
        } else if (signature == "CL" || signature == "PL" || signature == "RE") {
          fields.relocated = true;
        } else if (signature == "ZF") {
          fields.compressed = true;
        } else if (signature == "CE" && length >= 28) {
          const auto block = Both32(field + 4), offset = Both32(field + 12), size = Both32(field + 20);
          if (!block || !offset || !size || *offset >= kBlock || *size > kBlock - *offset ||
              *block >= volume_blocks_) {
            fields.malformed = "its Rock Ridge fields continue in a place that is not in the volume";
            return fields;
          }
          next = IsoSection{*block, *size};
          next_offset = *offset;
        }
        at += length;
      }
      if (!next) return fields;
      total += next->size;
      if (++continuations > kMaxContinuations || total > kMaxSystemUse) {
        fields.malformed = "its Rock Ridge fields continue too far";
        return fields;
      }
      if (next->block != continued_block_) {
        if (++continuation_reads_ > kMaxContinuationReads) {
          fields.malformed = "its Rock Ridge fields continue in more blocks than a tree may have";
          return fields;
        }
        if (!ReadBlocks(next->block, 1, continued_) || continued_.size() < kBlock) {
          continued_block_ = UINT64_MAX;
          fields.malformed = "its Rock Ridge fields continue beyond the end of the image";
          return fields;
        }
        continued_block_ = next->block;
      }
      area = continued_.substr(next_offset, next->size);
    }
  }

  const BlockReader& read_;
  const std::uint64_t volume_blocks_;
  const bool joliet_;
  IsoTree& tree_;
  std::vector<Damage>& damaged_;
  std::string& read_error_;
  const std::string tree_name_;
  std::set<std::uint32_t> seen_;
  std::uint64_t folder_blocks_ = 0;
  bool stopped_ = false;
  bool too_many_ = false;
  // The last block of continuation areas read.
  std::uint64_t continued_block_ = UINT64_MAX;
  std::string continued_;
  std::size_t continuation_reads_ = 0;
  bool rock_ = false;
  std::size_t skip_ = 0;

 public:
  bool rock() const { return rock_; }
};

// A path table, L (little-endian numbers) or M (big-endian), as the paths
// of its folders, in ISO 9660's plain names (or Joliet's), with their first
// blocks; "" or what is wrong with it.
std::string ReadPathTable(const BlockReader& read, std::uint32_t block, std::uint32_t size, bool big,
                          bool joliet, std::uint64_t volume_blocks,
                          std::map<std::string, std::uint32_t>& folders) {
  const std::uint64_t blocks = (std::uint64_t{size} + kBlock - 1) / kBlock;
  if (size == 0 || block + blocks > volume_blocks) return "lies beyond the end of the volume";
  // A path table records each folder in 8 bytes at least.
  if (size / 8 > kMaxTreeEntries) return "lists more than " + std::to_string(kMaxTreeEntries) + " folders";
  std::string data;
  if (!read(block, static_cast<std::size_t>(blocks), data) || data.size() < size)
    return "cannot be read whole";
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < size;) {
    const unsigned char* entry = Bytes(data, at);
    const std::size_t name_length = entry[0];
    if (name_length == 0 || at + 8 + name_length > size) return "is malformed";
    const std::uint32_t first = big ? Big32(entry + 2) : Little32(entry + 2);
    const std::size_t parent = big ? Big16(entry + 6) : Little16(entry + 6);
    if (parent == 0 || parent > paths.size() + (paths.empty() ? 1 : 0)) return "is malformed";
    std::string path;
    if (paths.empty()) {
      if (name_length != 1 || entry[8] != 0) return "does not begin with the top folder";
    } else {
      std::optional<std::string> name = joliet ? JolietName(entry + 8, name_length)
                                               : std::optional<std::string>(std::string(
                                                     reinterpret_cast<const char*>(entry + 8), name_length));
      if (!name || Unusable(*name)) return "is malformed";
      path = paths[parent - 1].empty() ? *name : paths[parent - 1] + "/" + *name;
    }
    if (!folders.emplace(path, first).second) return "lists a folder twice";
    paths.push_back(path);
    at += 8 + name_length + (name_length % 2);
  }
  return "";
}

// The Joliet escape sequences: UCS-2 at levels 1, 2 and 3.
bool IsJoliet(const std::string& descriptor) {
  return descriptor.compare(88, 2, "%/") == 0 &&
         (descriptor[90] == '@' || descriptor[90] == 'C' || descriptor[90] == 'E');
}

// One tree of the descriptor, its path tables held against its folders.
void ReadTree(const BlockReader& read, const std::string& descriptor, std::uint64_t volume_blocks,
              bool joliet, IsoTrees& trees) {
  IsoTree& tree = joliet ? trees.joliet : trees.rock;
  const std::string name = joliet ? "Joliet" : "ISO 9660";
  TreeReader reader(read, volume_blocks, joliet, tree, trees.damaged, trees.read_error);
  std::map<std::string, std::uint32_t> folders;
  const std::size_t before = trees.damaged.size();
  reader.Read(descriptor, folders);
  const bool whole = trees.damaged.size() == before && trees.read_error.empty();
  if (!joliet && tree.present && !reader.rock()) {
    trees.damaged.push_back(
        {"", "the ISO 9660 tree has no Rock Ridge names, which Linux and other systems read"});
    tree.entries.clear();
    tree.present = false;
  }
  // Windows finds folders by the path tables: each must list the folders
  // the tree holds, where it holds them. A tree not read whole is told
  // already.
  const auto size = Both32(Bytes(descriptor, 132));
  const std::uint32_t tables[2] = {Little32(Bytes(descriptor, 140)), Big32(Bytes(descriptor, 148))};
  for (int i = 0; i < 2; ++i) {
    std::map<std::string, std::uint32_t> listed;
    std::string problem = !size
                              ? "gives its size in two byte orders that differ"
                              : ReadPathTable(read, tables[i], *size, i == 1, joliet, volume_blocks, listed);
    if (problem.empty() && whole && listed != folders) problem = "does not list the folders the tree holds";
    if (!problem.empty())
      trees.damaged.push_back(
          {"", "the " + name + " tree's " + (i == 0 ? "L" : "M") + " path table " + problem});
  }
}

std::string Kind(const IsoEntry& entry) { return entry.directory ? "/" : ""; }

// The two trees against each other: the same paths, each the same kind,
// each file with the same data.
void Compare(IsoTrees& trees) {
  if (!trees.joliet.present || !trees.rock.present) return;
  const auto& joliet = trees.joliet.entries;
  const auto& rock = trees.rock.entries;
  for (const auto& [path, entry] : joliet) {
    const auto other = rock.find(path);
    if (other == rock.end()) {
      trees.damaged.push_back(
          {path + Kind(entry), "is in the Joliet tree only (Windows shows it, other systems do not)"});
    } else if (other->second.directory != entry.directory || other->second.file != entry.file) {
      trees.damaged.push_back(
          {path + Kind(entry), "is of another kind in the Joliet tree than in the Rock Ridge tree"});
    } else if (other->second.sections != entry.sections) {
      trees.damaged.push_back(
          {path,
           "the Joliet and the Rock Ridge tree lead to other data for it (Windows reads other bytes than "
           "other systems)"});
    }
  }
  for (const auto& [path, entry] : rock) {
    if (!joliet.contains(path))
      trees.damaged.push_back(
          {path + Kind(entry), "is in the Rock Ridge tree only (other systems show it, Windows does not)"});
  }
}

}  // namespace

std::map<std::string, const IsoEntry*> IsoTrees::Merged() const {
  std::map<std::string, const IsoEntry*> merged;
  for (const auto& [path, entry] : joliet.entries) merged.emplace(path, &entry);
  for (const auto& [path, entry] : rock.entries) merged.emplace(path, &entry);
  return merged;
}

IsoTrees ReadIsoTrees(const BlockReader& read) {
  IsoTrees trees;
  std::string primary, joliet, data;
  bool ended = false;
  for (std::uint64_t block = kFirstDescriptor; block < kFirstDescriptor + kMaxDescriptors; ++block) {
    if (!read(block, 1, data)) {
      trees.read_error =
          "reading the image failed at byte " + std::to_string(block * kBlock) + ": " + std::strerror(errno);
      return trees;
    }
    if (data.size() < kBlock || data.compare(1, 5, "CD001") != 0 || data[6] != 1) {
      trees.damaged.push_back({"", "block " + std::to_string(block) +
                                       " is not a volume descriptor, where one or their end should be"});
      break;
    }
    const auto type = static_cast<unsigned char>(data[0]);
    if (type == 255) {
      ended = true;
      break;
    }
    std::string& slot = type == 1 ? primary : type == 2 && IsJoliet(data) ? joliet : data;
    if (&slot == &data) continue;
    if (!slot.empty()) {
      trees.damaged.push_back({"", std::string("the image holds a second ") +
                                       (type == 1 ? "primary" : "Joliet") + " volume descriptor"});
      continue;
    }
    slot = data;
  }
  if (!ended && trees.damaged.empty())
    trees.damaged.push_back(
        {"", "the volume descriptors have no end within " + std::to_string(kMaxDescriptors) + " blocks"});
  if (primary.empty()) {
    trees.damaged.push_back({"", "the image has no primary volume descriptor"});
    return trees;
  }
  const auto volume_blocks = Both32(Bytes(primary, 80));
  const auto block_size =
      Little16(Bytes(primary, 128)) == Big16(Bytes(primary, 130)) ? Little16(Bytes(primary, 128)) : 0;
  if (!volume_blocks || block_size != kBlock) {
    trees.damaged.push_back(
        {"", "the primary volume descriptor's size or block size is not one this builder writes"});
    return trees;
  }
  ReadTree(read, primary, *volume_blocks, false, trees);
  if (!trees.read_error.empty()) return trees;
  if (joliet.empty()) {
    trees.damaged.push_back({"", "the image has no Joliet tree, which Windows reads its names from"});
  } else if (Both32(Bytes(joliet, 80)) != volume_blocks || Little16(Bytes(joliet, 128)) != kBlock) {
    trees.damaged.push_back({"", "the Joliet volume descriptor gives another size than the primary one"});
  } else {
    ReadTree(read, joliet, *volume_blocks, true, trees);
  }
  Compare(trees);
  return trees;
}

}  // namespace medium
