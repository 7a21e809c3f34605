// What the medium holds: the launcher, signed when asked, the setups as
// the plan read them, and the medium's date; listed as it is made.
#pragma once

#include "medium/src/content/content.h"
#include "medium/src/plan/plan.h"
#include "medium/src/sign/sign.h"

namespace medium {

// A signed launcher's signature, what was told of it, goes to `signature`
// when one is given.
Content MakeMedium(const Plan& plan, Signed* signature = nullptr);

}  // namespace medium
