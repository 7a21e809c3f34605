#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "host/failure.h"
#include "host/win32/system_library.h"
#include "host/win32/text.h"
#include "host/win32/win32.h"

namespace host::win32 {

namespace {

// The folder part of a path; a drive's root keeps its backslash.
std::wstring FolderOf(std::wstring_view path) {
  const auto slash = path.find_last_of(L'\\');
  if (slash == std::wstring_view::npos) return {};
  // "E:\instalar.exe" lies in "E:\", which keeps its backslash.
  const bool drive_root = slash == 2 && path[1] == L':';
  return std::wstring(path.substr(0, drive_root ? slash + 1 : slash));
}

}  // namespace

std::string DirectoryOf(std::wstring_view module_path) { return Narrow(FolderOf(module_path)); }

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
    using InitializeFunction = HRESULT(WINAPI*)(void*, DWORD);
    if (const auto initialize = SystemFunction<InitializeFunction>(L"ole32.dll", "CoInitializeEx"))
      initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    return SystemFunction<ShellExecuteFunction>(L"shell32.dll", "ShellExecuteExW");
  }();
  return function;
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path) {
  if (path.size() < MAX_PATH || path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

LaunchResult Launch(const std::string& path, HWND owner) {
  const std::wstring file = Widen(path);
  // The shell would open a folder in a file manager window and call it
  // success; the user wanted a setup program. A long path is looked at in
  // its extended form, so that a setup that is there is never called
  // missing.
  const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(file).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LaunchResult::Failed(FailureFromError(GetLastError()));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return LaunchResult::Failed(failure::FileNotFound());
  const std::wstring folder = FolderOf(file);

  // The shell rather than CreateProcess, so that a setup whose manifest asks
  // for elevation gets the consent prompt instead of failing.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  // The launcher's window owns the consent prompt, so that it opens in
  // front of it rather than behind or only in the taskbar.
  info.hwnd = owner;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  // A setup finds its own files by relative path, as when it is opened
  // from its folder; the launcher's working directory is anybody's guess.
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWMAXIMIZED;
  const ShellExecuteFunction shell_execute = LoadShellExecute();
  if (!shell_execute) return LaunchResult::Failed(FailureFromError(GetLastError()));
  if (!shell_execute(&info)) {
    const DWORD error = GetLastError();
    // The file is there, yet the shell cannot find it: its path is longer
    // than the shell takes. Moving the medium's folder higher up mends it,
    // so this offers Retry. The shell's own code says "not found" too where
    // its last error is one left over from a call inside it, as Wine 10's
    // is for such a path.
    const INT_PTR code = reinterpret_cast<INT_PTR>(info.hInstApp);
    const bool unreachable = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_FILENAME_EXCED_RANGE || code == SE_ERR_FNF || code == SE_ERR_PNF;
    if (unreachable && file.size() >= MAX_PATH) {
      return LaunchResult::Failed(failure::System(
          "La ruta del archivo es demasiado larga para iniciar el programa", static_cast<long>(error)));
    }
    return LaunchResult::Failed(FailureFromError(error));
  }
  std::int64_t task = 0;
  if (info.hProcess) {
    task = GetProcessId(info.hProcess);
    CloseHandle(info.hProcess);  // nothing watches the setup
  }
  return LaunchResult::Started(task);
}

}  // namespace host::win32
