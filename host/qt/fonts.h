#pragma once

#include <QFont>

#include "host/design.h"

namespace host::qt {

// The Qt font for a design font. When the host lacks the family, a font
// with the same metrics is registered if the system has one, so that text
// keeps the size the layout was made for; otherwise a sans-serif stands in.
QFont MakeFont(const Font& font);

}  // namespace host::qt
