// Nothing written may reach an input: where each result goes, judged
// against every input and against the other result.
#pragma once

#include "medium/src/cli/fail.h"
#include "medium/src/plan/plan.h"

namespace medium {

// Fills the plan's inputs and targets from what it has resolved; every
// problem to `refusals`.
void ProtectInputs(Plan& plan, Refusals& refusals);

}  // namespace medium
