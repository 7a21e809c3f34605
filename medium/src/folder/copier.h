// A folder's files copied on two threads: this one reads the sources, one
// writes what it read and takes its XXH3-128, for the read-back to compare
// with. Each is free to go at its own speed, a few chunks ahead of the
// other, handing 4 MiB chunks on through one relay. The list's SHA-256 is
// taken from what is read back, in lanes, rather than here on one core.
#pragma once

#include <string>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/content.h"
#include "medium/src/folder/hash_files.h"

namespace medium {

// Writes every item of `content` into the empty open folder `root`, each
// file's XXH3-128 into `fast` (by item index), and hands each file written
// whole to `read_back`. "" or what failed.
std::string CopyInto(const Content& content, int root, std::vector<std::string>& fast, ReadBack& read_back,
                     const ProgressFn& progress);

}  // namespace medium
