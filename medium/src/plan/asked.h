// What is asked, checked before anything is read: the options together,
// the label, the targets' names and folders, the signing files and the
// launcher. Nothing is resolved here.
#pragma once

#include "medium/src/cli/fail.h"
#include "medium/src/cli/options.h"

namespace medium {

// Every problem to `refusals`. False when the setups folder cannot be read
// at all, so that it is not scanned.
bool CheckAsked(const Options& o, Refusals& refusals);

}  // namespace medium
