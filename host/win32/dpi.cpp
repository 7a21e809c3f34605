#include "host/win32/dpi.h"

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

UINT WindowDpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  if (auto get_dpi = Lookup<GetDpi>(L"user32.dll", "GetDpiForWindow")) {
    if (const UINT dpi = get_dpi(window)) return dpi;
  }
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
