// What is asked, checked before anything is read: the options together,
// the label, the targets' names and folders, the signing files and the
// launcher, and the environment. Nothing is resolved here.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "medium/src/cli/fail.h"
#include "medium/src/cli/options.h"

namespace medium {

// SOURCE_DATE_EPOCH: nothing when it is not set, else its date, or
// `problem` set when it is no date ISO 9660 can hold (an empty one too:
// set but empty is a mistake, not "unset").
std::optional<std::time_t> SourceDateEpoch(std::string& problem);

// Every problem to `refusals`. False when the setups folder cannot be read
// at all, so that it is not scanned.
bool CheckAsked(const Options& o, Refusals& refusals);

}  // namespace medium
