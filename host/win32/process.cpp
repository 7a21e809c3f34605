#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "host/failure.h"
#include "host/win32/text.h"
#include "host/win32/win32.h"

namespace host::win32 {

std::string DirectoryOf(std::wstring_view module_path) {
  const auto slash = module_path.find_last_of(L'\\');
  if (slash == std::wstring_view::npos) return {};
  // "E:\instalar.exe" lies in "E:\", which keeps its backslash.
  const bool drive_root = slash == 2 && module_path[1] == L':';
  return Narrow(module_path.substr(0, drive_root ? slash + 1 : slash));
}

std::string ProgramDirectory() {
  // GetModuleFileNameW truncates silently to the buffer; grow until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return DirectoryOf(path);
    }
    path.resize(path.size() * 2);
  }
}

Failure FailureFromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY: return failure::FileNotFound();
    case ERROR_ACCESS_DENIED: return failure::PermissionDenied();
    case ERROR_CANCELLED: return failure::Declined();
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT:
    case ERROR_NO_ASSOCIATION: return failure::NotAProgram();
    case ERROR_SHARING_VIOLATION:
      return failure::System("El archivo está en uso por otro programa", static_cast<long>(error));
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return failure::System("No hay recursos suficientes para iniciar el programa",
                             static_cast<long>(error));
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT: return failure::System("Error de lectura del medio", static_cast<long>(error));
    default: return failure::System("No se pudo iniciar el programa", static_cast<long>(error));
  }
}

namespace {

// The shell is loaded on the first launch, not at start-up: it is large,
// and most of the time the launcher only shows its window. shell32 is a
// DLL the system protects, so this cannot load a copy planted on the medium.
using ShellExecuteFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
ShellExecuteFunction LoadShellExecute() {
  static const ShellExecuteFunction function = [] {
    // The shell may hand a start to extensions that need COM on this
    // thread; COM, too, is loaded only now.
    if (HMODULE ole = LoadLibraryW(L"ole32.dll")) {
      using InitializeFunction = HRESULT(WINAPI*)(void*, DWORD);
      const auto initialize = reinterpret_cast<InitializeFunction>(
          reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx")));
      if (initialize) initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    }
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<ShellExecuteFunction>(
                       reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteExW")))
                 : nullptr;
  }();
  return function;
}

}  // namespace

LaunchResult Launch(const std::string& path) {
  const std::wstring file = Widen(path);
  // The shell would open a folder in a file manager window and call it
  // success; the user wanted a setup program.
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LaunchResult::Failed(FailureFromError(GetLastError()));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return LaunchResult::Failed(failure::FileNotFound());

  // The shell rather than CreateProcess, so that a setup whose manifest asks
  // for elevation gets the consent prompt instead of failing.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWMAXIMIZED;
  const ShellExecuteFunction shell_execute = LoadShellExecute();
  if (!shell_execute || !shell_execute(&info)) return LaunchResult::Failed(FailureFromError(GetLastError()));
  std::int64_t task = 0;
  if (info.hProcess) {
    task = GetProcessId(info.hProcess);
    CloseHandle(info.hProcess);  // nothing watches the setup
  }
  return LaunchResult::Started(task);
}

}  // namespace host::win32
