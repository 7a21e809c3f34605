#include "host/qt/keys.h"

namespace host::qt {

std::optional<Key> KeyOf(const QKeyEvent& event, bool repeat) {
  // With Control, Alt or Meta a key is a shortcut of someone else's.
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  // A held Enter or Space chooses once; a held arrow or Tab goes on moving.
  const bool chooses =
      event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter || event.key() == Qt::Key_Space;
  if (chooses && repeat) return std::nullopt;
  switch (event.key()) {
    case Qt::Key_Up: return Key::Up;
    case Qt::Key_Down: return Key::Down;
    case Qt::Key_Left: return Key::Left;
    case Qt::Key_Right: return Key::Right;
    case Qt::Key_Tab: return (event.modifiers() & Qt::ShiftModifier) ? Key::BackTab : Key::Tab;
    case Qt::Key_Backtab: return Key::BackTab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Key::Enter;
    case Qt::Key_Space: return Key::Space;
    default: return std::nullopt;
  }
}

void KeyRepeats::Released(const QKeyEvent& release) {
  key_ = release.key();
  time_ = release.timestamp();
}

bool KeyRepeats::Repeats(const QKeyEvent& press) const {
  // No time stamp (0) says nothing: events made by a program may have none.
  return press.isAutoRepeat() ||
         (press.timestamp() != 0 && press.key() == key_ && press.timestamp() == time_);
}

}  // namespace host::qt
