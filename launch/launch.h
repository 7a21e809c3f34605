// Setup launching: the install root worked out at start, the choice table,
// and Choose with its failure handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace launch {

// Names one menu entry: 0 to 4. Choose treats any other value like 4.
using EntryIndex = std::int16_t;

// `text` without leading and trailing spaces. Only the space character
// counts: a tab is kept.
std::string TrimSpaces(std::string_view text);

// The install root for a program directory: the directory with one "\" made
// sure of at its end. A directory that ends in "\" once its spaces are
// trimmed (a drive's root) is kept exactly as it came, spaces and all.
std::string InstallRoot(const std::string& program_directory);

// The setup program of entries 0 to 3, relative to the install root, or
// nothing for every other index, which ends the program.
std::optional<std::string_view> SetupPath(EntryIndex index);

// Carries out the choice of entry `index`: composes `ComIns` from the
// trimmed `RutaIns` and starts it, or ends the program. A failure is
// reported in a box; a missing file names `ComIns`, anything else offers
// Retry, which runs the failed step again. The pointer is busy while the
// choice runs and back to default whenever a box shows or Choose returns.
void Choose(host::Host& host, const std::string& RutaIns, std::string& ComIns, EntryIndex index);

// The texts of the two error boxes, exposed for the tests of every host.
std::string ErrorTitle(int number);
std::string NotFoundText(const std::string& ComIns);
std::string OtherFailureText(const std::string& description);

}  // namespace launch
