#include "host/win32/keys.h"

namespace host::win32 {

std::optional<Key> KeyOf(WPARAM key, bool shift, bool control, bool alt, bool repeat) {
  // With Control or Alt a key is a shortcut of someone else's.
  if (control || alt) return std::nullopt;
  // A held Enter or Space chooses once; a held arrow or Tab goes on moving.
  if (repeat && (key == VK_RETURN || key == VK_SPACE)) return std::nullopt;
  switch (key) {
    case VK_UP: return Key::Up;
    case VK_DOWN: return Key::Down;
    case VK_LEFT: return Key::Left;
    case VK_RIGHT: return Key::Right;
    case VK_TAB: return shift ? Key::BackTab : Key::Tab;
    case VK_RETURN: return Key::Enter;  // the keypad's too
    case VK_SPACE: return Key::Space;
    default: return std::nullopt;
  }
}

std::optional<Key> KeyOfMessage(WPARAM key, LPARAM flags) {
  const auto down = [](int virtual_key) { return GetKeyState(virtual_key) < 0; };
  const bool repeat = (flags & (LPARAM{1} << 30)) != 0;  // the key was already down
  return KeyOf(key, down(VK_SHIFT), down(VK_CONTROL), down(VK_MENU), repeat);
}

}  // namespace host::win32
