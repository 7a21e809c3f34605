#include "host/win32/keys.h"

namespace host::win32 {

std::optional<Key> KeyOf(WPARAM key, bool shift, bool control, bool alt) {
  // With Control or Alt a key is a shortcut of someone else's.
  if (control || alt) return std::nullopt;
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

std::optional<Key> KeyOfMessage(WPARAM key) {
  const auto down = [](int virtual_key) { return GetKeyState(virtual_key) < 0; };
  return KeyOf(key, down(VK_SHIFT), down(VK_CONTROL), down(VK_MENU));
}

}  // namespace host::win32
