// Renames that never replace what is there, on every file system a stick
// may carry. FUSE mounts (ntfs-3g, exfat-fuse) refuse renameat2's flags,
// the kernel's exfat and ntfs3 refuse RENAME_EXCHANGE, and FAT and exFAT
// have no hard links: where a flag is refused, the same promise is kept
// with plain calls.
#pragma once

#include <string>

namespace medium {

// Moves `from` in `from_dir` to `to` in `to_dir`, never over an existing
// entry (-1 and EEXIST then). 0 on success, else -1 and errno.
//
// Without RENAME_NOREPLACE: a file is hard-linked to `to` and its old name
// removed. Where there are no hard links, `to` is first taken with an
// empty placeholder (O_EXCL for a file, mkdir for a folder), which only
// then a plain rename replaces. A folder can replace only an empty folder,
// so nothing saved into the placeholder is ever lost; for a file the
// placeholder is judged still empty and the same just before the rename,
// and only bytes written into it between those two calls would go.
int MoveNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Swaps `a` and `b` in `dir` at once (RENAME_EXCHANGE). Without it: `b`
// moved aside to a name of its own, `a` moved to `b`, then the aside one
// to `a`, each by MoveNoReplace; for that moment `b` is missing. A step
// that fails undoes the ones before. Empty on success, else what failed,
// and where each entry is when it could not be undone.
std::string Swap(int dir, const std::string& a, const std::string& b);

}  // namespace medium
