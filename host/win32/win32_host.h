// The Windows host: one window whose controls are drawn, not child windows,
// message boxes, process start and the program directory.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/win32/accessibility.h"
#include "host/win32/artwork.h"

namespace host::win32 {

class Win32Host : public Host, private AccessibleWindow {
 public:
  explicit Win32Host(HINSTANCE instance);
  ~Win32Host() override;

  std::string ProgramDirectory() override;
  void SetPointer(Pointer pointer) override;
  Answer ShowMessage(const std::string& text, const std::string& title, Icon icon, Buttons buttons) override;
  LaunchResult Launch(const std::string& path, WindowMode mode) override;
  int RunWindow(const WindowDesign& design, WindowEvents& events) override;
  void SetLabelColour(ControlId label, Colour colour) override;
  void CopyPicture(ControlId from, ControlId to) override;
  void FocusControl(ControlId control) override;
  void EndProgram() override;

  // The steps of RunWindow before the window shows: realizes the design
  // and raises Load. Tests use it to drive the window in their own process.
  // When the window cannot be created, says so in a box and returns null.
  HWND Realize(const WindowDesign& design, WindowEvents& events);

  HWND window() const { return window_; }

  // The first part of RunWindow: Realize, then shows the window. False when
  // the window could not be created.
  bool Open(const WindowDesign& design, WindowEvents& events);

 private:
  // A control as laid out at the window's current DPI.
  struct Placed {
    RECT rect{};
    Colour colour;
    Artwork picture = Artwork::None;
    std::wstring text;
    std::wstring tooltip;
    HFONT font = nullptr;  // labels; owned by fonts_
  };

  // Posted when a screen reader presses control `wparam`; the choice then
  // runs from the window's own loop, not inside the screen reader's call.
  static constexpr UINT kPressMessage = WM_APP + 1;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  bool Create();
  void Layout();
  void Paint(HDC target);
  int Scale(int value) const;
  // The front-most visible control under a client point, if any.
  std::optional<ControlId> HitTest(POINT point) const;
  void ShowPointer();
  void Redraw(ControlId control);
  // Runs an event handler; what it changed is painted once, when it returns.
  template <typename Handler>
  void Deliver(Handler handler) {
    ++handling_;
    handler();
    --handling_;
    if (handling_ == 0) UpdateWindow(window_);
  }
  // Drops the clicks, keys and screen reader's presses queued for the window.
  void DropQueuedInput();
  // Makes the tooltip window and adds the controls' tooltips (tooltip.cpp).
  void CreateTooltip();
  // Adds the controls' tooltips, or moves them to the controls' new places.
  void UpdateTooltips(UINT message);
  // Keys, focus and screen readers.
  bool HandleAccessibility(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

  // AccessibleWindow
  HWND WindowHandle() const override { return window_; }
  const WindowDesign& Design() const override { return *design_; }
  RECT ControlRect(ControlId control) const override { return placed_.at(control).rect; }
  std::optional<ControlId> ControlAt(POINT client) const override { return HitTest(client); }
  std::optional<ControlId> FocusedControl() const override { return focused_; }
  void Press(ControlId control) override;

  HINSTANCE instance_;
  const WindowDesign* design_ = nullptr;
  WindowEvents* events_ = nullptr;
  HWND window_ = nullptr;
  bool registered_ = false;  // the window class, by this host
  HWND tooltip_ = nullptr;
  UINT dpi_ = 96;
  bool busy_ = false;
  int handling_ = 0;  // event handlers running
  // The control under the press that has not been released yet, if any,
  // and under the last press, which a double click's second press repeats.
  std::optional<ControlId> pressed_;
  std::optional<ControlId> last_press_;
  std::vector<Placed> placed_;
  std::vector<HFONT> fonts_;
  Pictures pictures_;
  HCURSOR hand_ = nullptr;
  std::optional<ControlId> focused_;
  std::unique_ptr<Accessibility> accessibility_;
};

}  // namespace host::win32
