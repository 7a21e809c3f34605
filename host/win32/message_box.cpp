// The error boxes: the system's own message box, which screen readers read
// as it is, with the window as its owner, so that the window is disabled
// while the box is open.
#include <windows.h>

#include <array>

#include "host/win32/text.h"
#include "host/win32/win32_host.h"

namespace host::win32 {
namespace {

// While a box is open: the keys that were down when it opened, until each
// is released. The keyboard's repeats of such a key were meant for the
// window, where a held Enter chooses once; in the box they would press its
// default button again and again ("Reintentar" starts the failed setup
// anew, and its box comes back to be pressed once more).
class HeldKeys {
 public:
  HeldKeys() : outer_(current_) {
    std::array<BYTE, 256> state{};
    if (GetKeyboardState(state.data())) {
      for (std::size_t key = 0; key < state.size(); ++key) down_[key] = (state[key] & 0x80) != 0;
    }
    current_ = this;
    // Only this thread's dialog loops: the box's.
    hook_ = SetWindowsHookExW(WH_MSGFILTER, Filter, nullptr, GetCurrentThreadId());
  }
  ~HeldKeys() {
    if (hook_) UnhookWindowsHookEx(hook_);
    current_ = outer_;
  }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  // Whether the box should not see `message`.
  bool Swallows(const MSG& message) {
    const std::size_t key = message.wParam & 0xFF;
    switch (message.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: return down_[key] && (message.lParam & (LPARAM{1} << 30)) != 0;
      case WM_KEYUP:
      case WM_SYSKEYUP: down_[key] = false; return false;
      default: return false;
    }
  }

  static LRESULT CALLBACK Filter(int code, WPARAM wparam, LPARAM lparam) {
    if (code == MSGF_DIALOGBOX && current_ && current_->Swallows(*reinterpret_cast<const MSG*>(lparam))) {
      return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline thread_local HeldKeys* current_ = nullptr;
  HeldKeys* outer_;
  std::array<bool, 256> down_{};
  HHOOK hook_ = nullptr;
};

}  // namespace

Answer Win32Host::ShowMessage(const std::string& text, const std::string& title, Icon, Buttons buttons) {
  const std::wstring wide_text = Widen(text);
  const std::wstring wide_title = Widen(title);
  const UINT type = MB_ICONSTOP | (buttons == Buttons::RetryCancel ? MB_RETRYCANCEL : MB_OK);
  const HeldKeys held;
  switch (MessageBoxW(window_, wide_text.c_str(), wide_title.c_str(), type)) {
    case IDRETRY: return Answer::Retry;
    case IDOK: return Answer::Ok;
    default: return Answer::Cancel;
  }
}

}  // namespace host::win32
