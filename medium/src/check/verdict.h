// The end of every check: "ok", or each damaged file named, with the
// status a script acts on.
#pragma once

#include <string>
#include <vector>

#include "medium/src/check/damage.h"

namespace medium {

// "  PATH: why" for each, the path shown as names are; "  why" for what
// has no path (an image as a whole).
std::vector<std::string> DamageLines(const std::vector<Damage>& damaged);

// Prints "TARGET: ok" and returns kOk, or ends the run with one line for
// each damaged path and every reason found for it; a list's wrong lines
// ("line N: why") each on a line of their own, in the order they were
// found, at most twenty, then counted.
int Verdict(const std::string& target, std::vector<Damage> damaged);

}  // namespace medium
