// Each result the plan asks for, an image and a folder, made in turn
// behind the one face of result.h: written, read back, put in place.
#pragma once

#include "medium/src/content/content.h"
#include "medium/src/plan/plan.h"
#include "medium/src/plan/room.h"
#include "medium/src/result/result.h"

namespace medium {

// The run ends on the first failure; each result's summary is printed as
// it is put in place. Returns what each made, for --summary.
std::vector<Result::Facts> MakeResults(const Plan& plan, const Content& content, const Sizes& sizes);

}  // namespace medium
