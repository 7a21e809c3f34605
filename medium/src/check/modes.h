// The modes of --check, one for each kind of target. Each returns the
// status of its verdict, or ends the run.
#pragma once

#include <cstdint>

#include "medium/src/cli/options.h"

namespace medium {

// A stick by its own instalar.sha256: every listed file whole, nothing
// unlisted, the list itself sound.
int CheckFolderByList(const Options& o);

// A stick against the setups it was made from, and by its own list when
// it has one: every file compared with its source, nothing there that the
// setups do not hold. instalar.exe is compared with --launcher when that
// is given, else by the list alone.
int CheckFolderBySetups(const Options& o);

// An image file or a disc, through its Joliet tree, by its own list (and
// an image's checksum beside it). A disc's size is known once it is
// opened: one progress for the run, its total set then.
int CheckImageOrDisc(const Options& o, std::uint64_t size);

}  // namespace medium
