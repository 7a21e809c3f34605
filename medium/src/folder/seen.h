// What a target held when its writing was planned, entry by entry, so that
// it can be judged again when it is acted on: what the plan did not find
// there (a file saved meanwhile, at the top or deeper) is never moved away
// for good nor removed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace medium {

struct Identity {
  std::uint64_t device = 0, inode = 0;
  mode_t type = 0;
  // Files only: a file written in place keeps its inode.
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// By path below the target ("" the target itself, "Docs/a.txt").
using Seen = std::map<std::string, Identity>;

Identity IdentityOf(const struct stat& s);

// Everything below the open folder `dir` as it is now, and `dir` itself as
// "", without following a link or entering a mount. A top entry for which
// `skip_top` is true is left out.
Seen Look(int dir, bool (*skip_top)(const std::string&) = nullptr);

// What differs from `seen` at `name` in the open folder `dir`, taken as
// `path` below the target: each entry that appeared or changed is added
// to `appeared` ("PATH", a folder "PATH/"), once, not what it holds.
void Compare(int dir, const std::string& name, const std::string& path, const Seen& seen,
             std::vector<std::string>& appeared);

// Removes `name` in `dir`, taken as `path`, and all it holds, as far as each
// entry is what `seen` found; what else is there is kept, and added to
// `kept`. Never follows a link nor enters another mount.
void RemoveSeen(int dir, const std::string& name, const std::string& path, const Seen& seen,
                std::vector<std::string>& kept);

}  // namespace medium
