// Functions taken at run time from DLLs in the system folder. The launcher
// runs from media anybody may have written to, so a DLL is never looked for
// beside it or in the working directory, and functions that older systems
// (or Wine) lack are looked up rather than imported.
#pragma once

#include <windows.h>

namespace host::win32 {

// The system folder's `name` ("oleacc.dll"), loaded if it is not yet, or
// null. The loader's own redirections (the manifest's common controls)
// still apply.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The exported function `name` of `module` as a `Function` pointer, or null
// when the module or the function is not there.
template <typename Function>
Function FindFunction(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The same from the system DLL `library`, loaded as above.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  return FindFunction<Function>(LoadSystemLibrary(library), name);
}

}  // namespace host::win32
