// The keys a window reports, from Qt's key events.
#pragma once

#include <QKeyEvent>
#include <optional>

#include "host/design.h"

namespace host::qt {

// The key of `event`, if it is one a window reports.
std::optional<Key> KeyOf(const QKeyEvent& event);

}  // namespace host::qt
