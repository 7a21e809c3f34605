// Microsoft Active Accessibility for a window that draws its controls
// itself: one IAccessible for the client area, whose children are the
// controls a screen reader is told about (host/access.h), with their names,
// roles, states, places on the screen, the focus and the press of a button.
#pragma once

#include <windows.h>

#include <optional>

#include "host/design.h"

namespace host::win32 {

// What the accessible object asks of the window it describes.
class AccessibleWindow {
 public:
  virtual ~AccessibleWindow() = default;
  virtual HWND WindowHandle() const = 0;
  virtual const WindowDesign& Design() const = 0;
  // A control's rectangle in client pixels, at the window's DPI.
  virtual RECT ControlRect(ControlId control) const = 0;
  // The front-most visible control under a client point.
  virtual std::optional<ControlId> ControlAt(POINT client) const = 0;
  // The control that has the focus while the window has it.
  virtual std::optional<ControlId> FocusedControl() const = 0;
  // A screen reader pressed `control` (a Button).
  virtual void Press(ControlId control) = 0;
};

// The child id that names `control` to assistive technology, CHILDID_SELF
// for a control it is not told about.
LONG AccessibleChildId(const WindowDesign& design, ControlId control);

// Serves WM_GETOBJECT for the client area. oleacc.dll, which Windows does
// not protect from planting, is loaded from the system folder on the first
// request, and never by a launcher nobody asks.
class Accessibility {
 public:
  explicit Accessibility(AccessibleWindow& window);
  // Clients that still hold the object find it disconnected.
  ~Accessibility();
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;

  // What WM_GETOBJECT returns, or nothing when the request is not for the
  // client area or cannot be served (DefWindowProc answers then).
  std::optional<LRESULT> Answer(WPARAM wparam, LPARAM lparam);

 private:
  class Client;

  AccessibleWindow& window_;
  Client* client_ = nullptr;
};

}  // namespace host::win32
