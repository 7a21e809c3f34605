// The artwork compiled into the program as Qt resources, as pixels decoded
// at build time (assets/predecode.sh): no image decoder is involved.
#pragma once

#include <QCursor>
#include <QPixmap>

#include "host/design.h"

namespace host::qt {

// The picture of `artwork`; a null pixmap for Artwork::None.
QPixmap LoadPicture(Artwork artwork);

// The hand pointer with its own hot spot; Qt's pointing hand if the
// embedded picture cannot be read.
QCursor HandCursor();

}  // namespace host::qt
