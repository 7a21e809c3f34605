// What a folder medium holds, checked against its own checksum list or
// against what it should hold. Nothing on the medium is trusted: the list
// may be damaged, name places outside the folder, or leave files out.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "medium/src/check/damage.h"

namespace medium {

// What is said of an entry there that its list does not name.
inline constexpr char kUnlisted[] = "is on the medium but not in its checksum list";

// The entries below the open folder `dir` that are not named in `files` or
// `folders` (paths on the medium; the folders that hold what they name
// count too), each as a Damage: extra files and folders (a folder once,
// not what it holds), links, other kinds of file, mount points. Our own
// temporaries for a target called `name` and, at a mount point's top, the
// file system's own folders are left out.
std::vector<Damage> Unexpected(int dir, const std::set<std::string>& files,
                               const std::set<std::string>& folders, const std::string& name,
                               bool mount_point);

// What --force says of a file of an earlier medium that no longer holds
// what its list says.
inline constexpr char kChangedSinceWritten[] = "changed since the medium was written";

// The entries of the folder `dir` that an earlier medium there would not
// hold, each a line: all of them when it has no checksum list, or one this
// command did not write; and, unless `discard_changes`, each file the list
// names that no longer matches its checksum ("PATH: changed since ...").
// For --force, which replaces a medium as it was written and nothing else.
std::vector<std::string> NotOfAMedium(int dir, bool mount_point, bool discard_changes);

// Checks the folder `dir` by its checksum list, read past the page cache:
// every listed file and folder there and whole, nothing there unlisted, the
// list itself well formed and naming the launcher and autorun.inf. With
// `only`, checks just that file by the list. `error` is set when there is
// no list to go by.
std::vector<Damage> CheckFolderSums(int dir, const ProgressFn& progress, std::string& error,
                                    const std::string& only = "");

}  // namespace medium
