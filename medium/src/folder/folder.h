// The medium as a folder, for a USB stick: the same tree as the image,
// written under a temporary name, read back from the device and compared
// with its sources, then put in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/checksum_list.h"
#include "medium/src/content/content.h"
#include "medium/src/folder/hash_files.h"
#include "medium/src/folder/seen.h"
#include "medium/src/result/result.h"

namespace medium {

enum class FolderMode {
  // Nothing there yet: made beside it and renamed into place.
  kNew,
  // A folder (empty, or with --force an earlier medium): the new one is
  // made beside it and swapped in at once (RENAME_EXCHANGE), then the old
  // one removed.
  kReplace,
  // A mount point, a stick's root, which cannot be renamed: the new tree is
  // made in a hidden folder on it, checked, and its top entries swapped in.
  kInto,
};

struct FolderPlan {
  FolderMode mode = FolderMode::kNew;
  // Where the temporary goes, and whose free room counts.
  std::filesystem::path writes_in;
  // Why the folder cannot be written as asked: lines joined by "\n".
  std::string error;
  // What the folder held (kReplace, kInto), but a stick's own folders at
  // its top: only that is ever moved away or removed.
  Seen seen;
};

// Names a file system keeps at its root for itself, left alone.
bool IsFileSystemOwn(const std::string& name);

// What writing `target` (resolved) would do. `shown` is the path as given.
// With `force`, an earlier medium is replaced as it was written: with
// `discard_changes` also when files it lists were changed since.
FolderPlan PlanFolder(const std::filesystem::path& target, const std::string& shown, bool force,
                      bool discard_changes = false);

// Bytes the files take, each rounded up to whole blocks of `block`.
std::uint64_t FolderBytes(const Content& content, std::uint64_t block);

// Whether `where` lies on FAT, the usual file system of a stick.
bool OnFat(const std::filesystem::path& where);

// The files of 4 GiB or more, with their sizes: FAT cannot hold them.
std::vector<std::string> TooBigForFat(const Content& content);

// The folder `target` (resolved; `shown` as given) as `plan` says: its
// files copied on three threads (reading, writing, hashing), each read back
// on two more as soon as it is written, then put in place.
std::unique_ptr<Result> NewFolderResult(const Content& content, const std::filesystem::path& target,
                                        const std::string& shown, const FolderPlan& plan);

// Writes, checks and puts the folder in place. Returns the lines of a
// failure, empty on success. Nothing of the new folder is left on failure.
std::vector<std::string> WriteFolder(const Content& content, const std::filesystem::path& target,
                                     const std::string& shown, const FolderPlan& plan);

// Compares the folder open as `dir` with `content`, reading past the page
// cache: each file's hash with `hexes` (by item index, taken as it was
// written), or without them, with its source's, hashed now. The file
// `only_present` (an instalar.exe that was signed) is only looked for.
// `also`, with its hash, is one more file to check (the checksum list).
// What `read_back` found (by item index) is taken for the files it read.
std::vector<Damage> VerifyFolder(const Content& content, int dir, const ProgressFn& progress,
                                 const std::string& only_present = "",
                                 const std::vector<std::string>* hexes = nullptr, const Item* also = nullptr,
                                 const std::string* also_hex = nullptr,
                                 const std::vector<FileToHash>* read_back = nullptr);

}  // namespace medium
