// A folder medium's files read back past the page cache and hashed, in two
// lanes that share the files out: each reads its files one after the other
// on a thread of its own while another thread hashes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "medium/src/damage.h"

namespace medium {

struct FileToHash {
  explicit FileToHash(std::string below) : path(std::move(below)) {}
  std::string path;  // below the folder
  // What was found: the hash of a file read whole; else the errno of an
  // open that failed, or another problem ("is not a file", "cannot be read
  // back: ...").
  std::string hex;
  int open_error = 0;
  std::string problem;
  std::uint64_t size = 0;
};

// Reads and hashes each of `files`, below the open folder `dir` (through
// folders only: no link, no "..", no other mount). `progress` is called on
// the calling thread, with the bytes hashed so far.
void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress);

}  // namespace medium
