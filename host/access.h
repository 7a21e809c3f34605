// What assistive technology sees of a window design, the same on every
// host: which controls it is told about, and in which order.
#pragma once

#include <vector>

#include "host/design.h"

namespace host {

// The controls a screen reader is told about: the visible ones whose access
// is not None, in reading order (top to bottom, then left to right), not in
// the design's front-to-back order.
std::vector<ControlId> AccessibleControls(const WindowDesign& design);

}  // namespace host
