// What the medium holds: the launcher, signed when asked, the setups as
// the plan read them, and the medium's date; listed as it is made.
#pragma once

#include "medium/src/content/content.h"
#include "medium/src/plan/plan.h"

namespace medium {

Content MakeMedium(const Plan& plan);

}  // namespace medium
