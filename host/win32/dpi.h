// DPI functions that only newer versions of Windows have, looked up at run
// time with a fallback for the older ones (and for Wine, which has some).
#pragma once

#include <windows.h>

namespace host::win32 {

// Per-monitor aware (V2 where the system has it, else V1, else system aware),
// so that Windows never stretches the window's bitmap.
void EnableDpiAwareness();

// The DPI the window is shown at.
UINT WindowDpi(HWND window);

// The DPI of the monitor that shows most of the window, as shcore.dll
// (Windows 8.1 and later) reports it; 0 where there is no shcore.dll.
UINT MonitorDpi(HWND window);

// Grows a client rectangle to the window rectangle at `dpi`.
void AdjustFrameForDpi(RECT* rect, DWORD style, UINT dpi);

}  // namespace host::win32
