// The keys a window reports, from a WM_KEYDOWN's virtual key.
#pragma once

#include <windows.h>

#include <optional>

#include "host/design.h"

namespace host::win32 {

// The key for virtual key `key` pressed while `shift`, `control` and `alt`
// are down or up, if it is one a window reports; `repeat`: the press is
// the keyboard's auto-repeat of a held key.
std::optional<Key> KeyOf(WPARAM key, bool shift, bool control, bool alt, bool repeat);

// The same for a WM_KEYDOWN being handled now, with its flags and the
// keyboard's state.
std::optional<Key> KeyOfMessage(WPARAM key, LPARAM flags);

}  // namespace host::win32
