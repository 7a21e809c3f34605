// The window's keys, the focus a screen reader follows, and its requests:
// WM_GETOBJECT and the press of a button.
#include <windows.h>

#include "host/win32/keys.h"
#include "host/win32/win32_host.h"

namespace host::win32 {

bool Win32Host::HandleAccessibility(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_KEYDOWN: {
      const std::optional<Key> key = KeyOfMessage(wparam, lparam);
      if (!key) return false;
      Deliver([&] { events_->KeyPress(*key); });
      *result = 0;
      return true;
    }
    case WM_GETOBJECT: {
      if (!accessibility_)
        accessibility_ = std::make_unique<Accessibility>(static_cast<AccessibleWindow&>(*this));
      const std::optional<LRESULT> answer = accessibility_->Answer(wparam, lparam);
      if (!answer) return false;
      *result = *answer;
      return true;
    }
    case WM_SETFOCUS:
      // Back in the window, the focus is on the entry it was on.
      if (focused_) {
        NotifyWinEvent(EVENT_OBJECT_FOCUS, window_, OBJID_CLIENT, AccessibleChildId(*design_, *focused_));
      }
      return false;
    case WM_ENABLE:
      // A box the window owns disables it and enables it again when it
      // closes: the entries become unavailable and available again.
      for (ControlId control = 0; control < design_->controls.size(); ++control) {
        if (design_->controls[control].access == Access::Button) {
          NotifyWinEvent(EVENT_OBJECT_STATECHANGE, window_, OBJID_CLIENT,
                         AccessibleChildId(*design_, control));
        }
      }
      return false;
    case kPressMessage:
      if (wparam < design_->controls.size() && design_->controls[wparam].clicks) {
        Deliver([&] { events_->Click(wparam); });
      }
      *result = 0;
      return true;
    case WM_DESTROY:
      accessibility_.reset();  // whoever still holds the object finds it gone
      return false;
    default: return false;
  }
}

void Win32Host::FocusControl(ControlId control) {
  // Every pointer move over an entry focuses it again; a screen reader is
  // told only when the focus goes to another entry.
  if (focused_ == control) return;
  focused_ = control;
  if (window_ && GetFocus() == window_) {
    NotifyWinEvent(EVENT_OBJECT_FOCUS, window_, OBJID_CLIENT, AccessibleChildId(*design_, control));
  }
}

void Win32Host::Press(ControlId control) { PostMessageW(window_, kPressMessage, control, 0); }

}  // namespace host::win32
