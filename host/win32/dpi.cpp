#include "host/win32/dpi.h"

#include "host/win32/system_library.h"

namespace host::win32 {
namespace {

// DPI_AWARENESS_CONTEXT values, which older headers lack.
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
const auto kPerMonitorAware = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3));

}  // namespace

void EnableDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = SystemFunction<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(kPerMonitorAwareV2) || set_context(kPerMonitorAware)) return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set_aware = SystemFunction<SetAware>(L"user32.dll", "SetProcessDPIAware")) set_aware();
}

UINT MonitorDpi(HWND window) {
  // shcore.dll is no DLL the system protects from being planted beside the
  // launcher: it comes from the system folder only.
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpi get_dpi = SystemFunction<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  UINT x = 0;
  UINT y = 0;
  if (!get_dpi || FAILED(get_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)))
    return 0;
  return y;
}

UINT WindowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = SystemFunction<GetDpi>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi) {
    if (const UINT dpi = get_dpi(window)) return dpi;
  }
  // Windows 8.1: per-monitor aware, but only shcore knows the monitor's DPI.
  if (const UINT dpi = MonitorDpi(window)) return dpi;
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void AdjustFrameForDpi(RECT* rect, DWORD style, UINT dpi) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = SystemFunction<Adjust>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (adjust) {
    if (adjust(rect, style, FALSE, 0, dpi)) return;
  }
  AdjustWindowRectEx(rect, style, FALSE, 0);
}

}  // namespace host::win32
