// The publisher's setups and the launcher, read as inputs: the scan's
// findings turned into refusals, and the launcher as the medium's item.
#pragma once

#include <string>

#include "medium/src/cli/fail.h"
#include "medium/src/content/scan.h"
#include "medium/src/plan/plan.h"

namespace medium {

// Whether the setups folder can be read; why not to `refusals`.
bool CheckSetupsFolder(const std::string& shown, Refusals& refusals);

// The setups read and checked; every problem goes to `refusals`. Missing
// setups are refused, or with `allow_missing` only named.
Scan ReadSetups(const Given& setups, bool allow_missing, Refusals& refusals);

// The launcher as it goes on the medium; the run ends when it cannot be
// read.
Item LauncherItem(const Given& launcher);

}  // namespace medium
