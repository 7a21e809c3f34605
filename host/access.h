// What assistive technology sees of a window design, the same on every
// host: which controls it is told about, and in which order.
#pragma once

#include <string_view>
#include <vector>

#include "host/design.h"

namespace host {

// The controls a screen reader is told about: the visible ones whose access
// is not None, in reading order (top to bottom, then left to right), not in
// the design's front-to-back order.
std::vector<ControlId> AccessibleControls(const WindowDesign& design);

// The name a screen reader gives a control: a label's own text (what a
// sighted user reads), else its access name (a logo's description).
std::string_view AccessibleName(const Control& control);

}  // namespace host
