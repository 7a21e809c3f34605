#pragma once

#include <QFont>

#include "host/design.h"

namespace host::qt {

// The Qt font for a design font. When the host lacks the family, a font
// with the same metrics is registered if the system has one, so that text
// keeps the size the layout was made for; otherwise a sans-serif stands in.
QFont MakeFont(const Font& font);

// Whether Qt draws `font` by emboldening a lighter face that stands in for
// the family's bold: a family with a bold face of its own is drawn as it is.
bool Emboldened(const QFont& font);

}  // namespace host::qt
