// The keys a window reports, from Qt's key events.
#pragma once

#include <QKeyEvent>
#include <optional>

#include "host/design.h"

namespace host::qt {

// The key of the press `event`, if it is one a window reports; `repeat`:
// the press repeats a held key.
std::optional<Key> KeyOf(const QKeyEvent& event, bool repeat);

// Tells the repeats of a held key from new presses. On X a repeat comes as
// a release and a press with the same time stamp, and Qt marks the two as
// a repeat only if the press has already arrived when it handles the
// release; otherwise both come unmarked. So the last release is kept and
// compared here as well.
class KeyRepeats {
 public:
  void Released(const QKeyEvent& release);
  bool Repeats(const QKeyEvent& press) const;

 private:
  int key_ = 0;
  quint64 time_ = 0;
};

}  // namespace host::qt
