#include "host/win32/dpi.h"

#include <string>

namespace host::win32 {
namespace {

template <typename Function>
Function Lookup(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  return handle ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

// DPI_AWARENESS_CONTEXT values, which older headers lack.
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
const auto kPerMonitorAware = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3));

}  // namespace

void EnableDpiAwareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = Lookup<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(kPerMonitorAwareV2) || set_context(kPerMonitorAware)) return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set_aware = Lookup<SetAware>(L"user32.dll", "SetProcessDPIAware")) set_aware();
}

UINT MonitorDpi(HWND window) {
  // shcore.dll is no DLL the system protects from being planted beside the
  // launcher: it is loaded by its full path in the system folder.
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const GetDpi get_dpi = []() -> GetDpi {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(system, length) + L"\\shcore.dll";
    HMODULE shcore = LoadLibraryW(path.c_str());
    return shcore
               ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
               : nullptr;
  }();
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  UINT x = 0;
  UINT y = 0;
  if (!get_dpi || FAILED(get_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)))
    return 0;
  return y;
}

UINT WindowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  if (auto get_dpi = Lookup<GetDpi>(L"user32.dll", "GetDpiForWindow")) {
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
  if (auto adjust = Lookup<Adjust>(L"user32.dll", "AdjustWindowRectExForDpi")) {
    if (adjust(rect, style, FALSE, 0, dpi)) return;
  }
  AdjustWindowRectEx(rect, style, FALSE, 0);
}

}  // namespace host::win32
