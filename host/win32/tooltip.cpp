// The tooltip window, made when the pointer first moves over the window
// rather than before the first frame: it needs the common controls, which
// are loaded only then.
#include <windows.h>

#include <commctrl.h>

#include "host/win32/system_library.h"
#include "host/win32/win32_host.h"

namespace host::win32 {
namespace {

// comctl32 is a DLL the system protects; the manifest makes this version 6.
bool LoadCommonControls() {
  static const bool loaded = [] {
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = SystemFunction<InitFunction>(L"comctl32.dll", "InitCommonControlsEx");
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    return init && init(&classes);
  }();
  return loaded;
}

}  // namespace

void Win32Host::CreateTooltip() {
  if (tooltip_ || !LoadCommonControls()) return;
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                             instance_, nullptr);
  if (tooltip_) UpdateTooltips(TTM_ADDTOOLW);
}

}  // namespace host::win32
