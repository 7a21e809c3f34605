// The Windows launcher's entry point.
#include <windows.h>

#include "host/win32/dpi.h"
#include "host/win32/system_library.h"
#include "host/win32/win32_host.h"
#include "window/for_sep.h"

namespace {

// The launcher runs from removable media that anybody may have written
// to: a DLL placed beside it must never be loaded. Its static imports are
// all DLLs the system protects; every later load is confined to the system
// folder. Looked up at run time: older systems lack the call.
void LoadDllsFromSystemOnly() {
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  const auto set_directories =
      host::win32::SystemFunction<SetDirectories>(L"kernel32.dll", "SetDefaultDllDirectories");
  if (set_directories) set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");  // and never the working directory
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  LoadDllsFromSystemOnly();
  host::win32::EnableDpiAwareness();
  // COM and the common controls are loaded when first needed, not before
  // the first frame: COM for the shell's process start, the common
  // controls for the tooltip.
  host::win32::Win32Host host(instance);
  ForSep window(host);
  return window.Run();
}
