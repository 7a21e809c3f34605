// Host services that Windows provides without a window: the program
// directory and process start. The window host builds on these.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "host/host.h"

namespace host::win32 {

// The folder of the running executable, whatever its length. A drive's root
// keeps its "\" ("E:\"); any other folder has none at its end.
std::string ProgramDirectory();
// The folder part of an executable's full path, by the same rule.
std::string DirectoryOf(std::wstring_view module_path);

// Starts the program at `path` with its main window maximized and active,
// in its own folder, and returns without waiting. A setup that asks for
// elevation gets the system's consent prompt, owned by `owner`. A folder is
// not a program: it is not found. A file that is there but whose path is
// too long for the shell is another failure.
LaunchResult Launch(const std::string& path, HWND owner = nullptr);

// A path of MAX_PATH characters or more in the "\\?\" form that file
// functions take at any length; any other path as it is.
std::wstring ExtendedLengthPath(const std::wstring& path);

// The shared failure for a Windows error code from starting a program.
Failure FailureFromError(DWORD error);

}  // namespace host::win32
