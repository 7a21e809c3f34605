// Realizes a window design as one window whose controls are drawn, back to
// front, in a single WM_PAINT through a back buffer. Hit-testing finds the
// front-most control under the pointer, as if each were a window of its own.
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <utility>

#include "host/failure.h"
#include "host/win32/dpi.h"
#include "host/win32/text.h"
#include "host/win32/win32.h"
#include "host/win32/win32_host.h"

namespace host::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"InstalarForSep";

COLORREF ToColorRef(Colour colour) { return RGB(colour.red, colour.green, colour.blue); }

void Fill(HDC dc, const RECT& rect, Colour colour) {
  HBRUSH brush = CreateSolidBrush(ToColorRef(colour));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

int ScaleTo(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// A line from (left, top) to (left + width, top + height) is a block
// `line_width` thick, to the right of or below the line.
RECT LineRect(const Control& control, UINT dpi) {
  const int left = ScaleTo(std::min(control.left, control.left + control.width), dpi);
  const int top = ScaleTo(std::min(control.top, control.top + control.height), dpi);
  const int thickness = std::max(1, ScaleTo(control.line_width, dpi));
  if (control.height == 0) return {left, top, left + ScaleTo(std::abs(control.width), dpi), top + thickness};
  return {left, top, left + thickness, top + ScaleTo(std::abs(control.height), dpi)};
}

// The mouse buttons and shift keys of a mouse message, as bit sets:
// 1 left, 2 right, 4 middle; 1 shift, 2 control, 4 alt.
int MouseButtons(WPARAM wparam) {
  return ((wparam & MK_LBUTTON) ? 1 : 0) | ((wparam & MK_RBUTTON) ? 2 : 0) | ((wparam & MK_MBUTTON) ? 4 : 0);
}
int ShiftKeys(WPARAM wparam) {
  return ((wparam & MK_SHIFT) ? 1 : 0) | ((wparam & MK_CONTROL) ? 2 : 0) |
         ((GetKeyState(VK_MENU) < 0) ? 4 : 0);
}

}  // namespace

Win32Host::Win32Host(HINSTANCE instance) : instance_(instance) {}

Win32Host::~Win32Host() {
  if (window_) DestroyWindow(window_);
  if (registered_) UnregisterClassW(kWindowClass, instance_);
  for (HFONT font : fonts_) DeleteObject(font);
}

int Win32Host::Scale(int value) const { return ScaleTo(value, dpi_); }

bool Win32Host::Create() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // Double clicks arrive as such, so that the second press of one can be
  // told apart from a new click.
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(INSTALAR_ICON));
  window_class.hCursor = nullptr;  // WM_SETCURSOR chooses
  window_class.lpszClassName = kWindowClass;
  // Without its own class or window the program would wait for messages
  // that never come, with nothing on the screen.
  if (!RegisterClassExW(&window_class)) return false;
  registered_ = true;

  // A resizable frame with system menu and close button, no minimize or
  // maximize box.
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  const std::wstring title = Widen(design_->title);
  window_ = CreateWindowExW(0, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, this);
  if (!window_) return false;
  dpi_ = WindowDpi(window_);
  hand_ = static_cast<HCURSOR>(
      LoadImageW(instance_, MAKEINTRESOURCEW(INSTALAR_HAND), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
  Layout();

  // Centred on the work area of the monitor the window opens on.
  RECT frame{0, 0, Scale(design_->client_width), Scale(design_->client_height)};
  AdjustFrameForDpi(&frame, kStyle, dpi_);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

void Win32Host::UpdateTooltips(UINT message) {
  for (ControlId id = 0; id < design_->controls.size(); ++id) {
    if (design_->controls[id].tooltip.empty()) continue;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = id;
    tool.rect = placed_[id].rect;
    tool.lpszText = placed_[id].tooltip.data();
    SendMessageW(tooltip_, message, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void Win32Host::Layout() {
  for (HFONT font : fonts_) DeleteObject(font);
  fonts_.clear();
  const bool first = placed_.empty();
  placed_.resize(design_->controls.size());
  HDC screen = GetDC(window_);
  for (ControlId id = 0; id < design_->controls.size(); ++id) {
    const Control& control = design_->controls[id];
    Placed& placed = placed_[id];
    if (first) {
      placed.colour = control.colour;
      placed.picture = control.picture;
      placed.text = Widen(control.text);
      placed.tooltip = Widen(control.tooltip);
    }
    const int left = Scale(control.left);
    const int top = Scale(control.top);
    switch (control.kind) {
      case ControlKind::Label: {
        const Font& font = control.font.family.empty() ? design_->font : control.font;
        const std::wstring family = Widen(font.family);
        placed.font = CreateFontW(-static_cast<int>(font.points * dpi_ / 72.0 + 0.5), 0, 0, 0,
                                  font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                  DEFAULT_PITCH | FF_SWISS, family.c_str());
        fonts_.push_back(placed.font);
        // Sized to its text in its font at this DPI.
        HGDIOBJ previous = SelectObject(screen, placed.font);
        SIZE size{};
        GetTextExtentPoint32W(screen, placed.text.c_str(), static_cast<int>(placed.text.size()), &size);
        SelectObject(screen, previous);
        placed.rect = {left, top, left + size.cx, top + size.cy};
        break;
      }
      case ControlKind::Line: placed.rect = LineRect(control, dpi_); break;
      case ControlKind::Picture:
      case ControlKind::Rectangle:
        placed.rect = {left, top, left + Scale(control.width), top + Scale(control.height)};
        break;
    }
  }
  ReleaseDC(window_, screen);
  if (tooltip_) UpdateTooltips(TTM_NEWTOOLRECTW);  // the tooltips follow a new DPI
}

void Win32Host::Paint(HDC target) {
  RECT client{};
  GetClientRect(window_, &client);
  Fill(target, client, design_->background);
  HDC source = CreateCompatibleDC(target);
  SetBkMode(target, TRANSPARENT);
  // Back to front, so the front-most control is drawn last.
  for (ControlId id = design_->controls.size(); id-- > 0;) {
    const Control& control = design_->controls[id];
    const Placed& placed = placed_[id];
    if (!control.visible) continue;
    switch (control.kind) {
      case ControlKind::Rectangle:
      case ControlKind::Line: Fill(target, placed.rect, placed.colour); break;
      case ControlKind::Picture:
        DrawPicture(target, source, placed.rect, pictures_.Get(placed.picture));
        break;
      case ControlKind::Label: {
        HGDIOBJ previous = SelectObject(target, placed.font);
        SetTextColor(target, ToColorRef(placed.colour));
        TextOutW(target, placed.rect.left, placed.rect.top, placed.text.c_str(),
                 static_cast<int>(placed.text.size()));
        SelectObject(target, previous);
        break;
      }
    }
  }
  DeleteDC(source);
}

std::optional<ControlId> Win32Host::HitTest(POINT point) const {
  for (ControlId id = 0; id < placed_.size(); ++id) {
    if (design_->controls[id].visible && PtInRect(&placed_[id].rect, point)) return id;
  }
  return std::nullopt;
}

void Win32Host::ShowPointer() {
  POINT point{};
  GetCursorPos(&point);
  ScreenToClient(window_, &point);
  const auto hit = HitTest(point);
  if (hit && design_->controls[*hit].hand_pointer && hand_) {
    SetCursor(hand_);
  } else {
    SetCursor(LoadCursorW(nullptr, busy_ ? IDC_WAIT : IDC_ARROW));
  }
}

void Win32Host::Redraw(ControlId control) {
  InvalidateRect(window_, &placed_.at(control).rect, FALSE);
  // At once, not when the queue is next empty; inside an event handler, once
  // when it returns, so that a highlight step paints nothing on its own.
  if (handling_ == 0) UpdateWindow(window_);
}

LRESULT CALLBACK Win32Host::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* host = static_cast<Win32Host*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    host->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  }
  auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!host || !host->design_ || host->placed_.empty())
    return DefWindowProcW(window, message, wparam, lparam);
  return host->Handle(message, wparam, lparam);
}

LRESULT Win32Host::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (HandleAccessibility(message, wparam, lparam, &result)) return result;
  switch (message) {
    case WM_ERASEBKGND: return 1;  // WM_PAINT covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(window_, &paint);
      // Only the part that changed is composed and copied to the screen.
      const RECT& area = paint.rcPaint;
      const int width = area.right - area.left;
      const int height = area.bottom - area.top;
      HDC buffer = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(width, 1), std::max(height, 1));
      HGDIOBJ previous = SelectObject(buffer, bitmap);
      SetWindowOrgEx(buffer, area.left, area.top, nullptr);
      Paint(buffer);
      SetWindowOrgEx(buffer, 0, 0, nullptr);
      BitBlt(dc, area.left, area.top, width, height, buffer, 0, 0, SRCCOPY);
      SelectObject(buffer, previous);
      DeleteObject(bitmap);
      DeleteDC(buffer);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_SETCURSOR:
      if (LOWORD(lparam) != HTCLIENT) break;
      ShowPointer();
      return TRUE;
    case WM_LBUTTONDOWN:
      SetCapture(window_);
      pressed_ = last_press_ = HitTest({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return 0;
    case WM_LBUTTONDBLCLK: {
      // Users double-click by habit: the second press of a double click on
      // the same control chooses nothing, and its release is no click.
      SetCapture(window_);
      const auto hit = HitTest({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      pressed_ = hit == last_press_ ? std::nullopt : hit;
      last_press_ = hit;
      return 0;
    }
    case WM_LBUTTONUP: {
      // A click is a press and a release on the same control.
      const auto pressed = pressed_;
      pressed_.reset();
      ReleaseCapture();
      const auto hit = HitTest({GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      if (hit && hit == pressed && design_->controls[*hit].clicks) Deliver([&] { events_->Click(*hit); });
      return 0;
    }
    case WM_CAPTURECHANGED:
      // A press whose capture was taken away (a menu, a drag, another
      // window) no longer ends in a click.
      if (reinterpret_cast<HWND>(lparam) != window_) pressed_.reset();
      return 0;
    case WM_CANCELMODE: pressed_.reset(); break;  // the default releases the capture
    case WM_MOUSEMOVE: {
      if (!tooltip_) CreateTooltip();
      const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const auto hit = HitTest(point);
      if (!hit || !design_->controls[*hit].pointer_moves) return 0;
      const RECT& rect = placed_[*hit].rect;
      Deliver([&] {
        events_->PointerMove(*hit, MouseButtons(wparam), ShiftKeys(wparam),
                             MulDiv(point.x - rect.left, 96, int(dpi_)),
                             MulDiv(point.y - rect.top, 96, int(dpi_)));
      });
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      Layout();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

HWND Win32Host::Realize(const WindowDesign& design, WindowEvents& events) {
  design_ = &design;
  events_ = &events;
  pictures_.Load(instance_);
  if (!Create()) {
    const Failure failure =
        failure::System("No se pudo crear la ventana del programa", static_cast<long>(GetLastError()));
    window_ = nullptr;
    ShowMessage(failure.description, "Error No. " + std::to_string(failure.number), Icon::Critical,
                Buttons::Ok);
    return nullptr;
  }
  events.Load();
  return window_;
}

bool Win32Host::Open(const WindowDesign& design, WindowEvents& events) {
  if (!Realize(design, events)) return false;
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  return true;
}

int Win32Host::RunWindow(const WindowDesign& design, WindowEvents& events) {
  if (!Open(design, events)) return 1;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  window_ = nullptr;  // destroyed by the close button
  return static_cast<int>(message.wParam);
}

void Win32Host::SetLabelColour(ControlId label, Colour colour) {
  placed_.at(label).colour = colour;
  Redraw(label);
}

void Win32Host::CopyPicture(ControlId from, ControlId to) {
  placed_.at(to).picture = placed_.at(from).picture;
  Redraw(to);
}

void Win32Host::SetPointer(Pointer pointer) {
  busy_ = pointer == Pointer::Busy;
  POINT point{};
  GetCursorPos(&point);
  if (window_ && WindowFromPoint(point) == window_) ShowPointer();
}

std::string Win32Host::ProgramDirectory() { return win32::ProgramDirectory(); }

LaunchResult Win32Host::Launch(const std::string& path, WindowMode) {
  LaunchResult result = win32::Launch(path, window_);
  // The launch may have held this thread for a long time (a consent
  // prompt waits for the user). Whatever was clicked, typed or pressed
  // meanwhile was aimed at a busy window; handled now, it would start more
  // setups. Pointer moves stay: the highlight follows the pointer.
  if (window_) DropQueuedInput();
  return result;
}

void Win32Host::DropQueuedInput() {
  for (const auto& [first, last] : {std::pair<UINT, UINT>{WM_KEYFIRST, WM_KEYLAST},
                                    {WM_LBUTTONDOWN, WM_MOUSELAST},
                                    {kPressMessage, kPressMessage}}) {
    MSG stale{};
    while (PeekMessageW(&stale, window_, first, last, PM_REMOVE)) {
    }
  }
}

void Win32Host::EndProgram() {
  // At once: no WM_DESTROY, no further messages. Started setups keep running.
  ExitProcess(0);
}

}  // namespace host::win32
