// A folder's files copied on three threads: this one reads the sources,
// one writes what it read, one hashes it. Each is free to go at its own
// speed, a few chunks ahead of the slowest, handing 4 MiB chunks on
// through one relay.
#pragma once

#include <string>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/content.h"
#include "medium/src/folder/hash_files.h"

namespace medium {

// Writes every item of `content` into the empty open folder `root`, each
// file's hash into `hexes` (by item index), and hands each file written
// whole to `read_back`. "" or what failed.
std::string CopyInto(const Content& content, int root, std::vector<std::string>& hexes, ReadBack& read_back,
                     const ProgressFn& progress);

}  // namespace medium
