// Writes the program directory, as the launcher sees it, to "dir.txt"
// beside itself.
#include <windows.h>

#include <cstdio>

#include "host/win32/win32.h"

int wmain() {
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring record(path, length);
  record.resize(record.find_last_of(L'\\') + 1);
  record += L"dir.txt";
  const std::string directory = host::win32::ProgramDirectory();
  FILE* file = _wfopen(record.c_str(), L"wb");
  if (!file) return 1;
  std::fwrite(directory.data(), 1, directory.size(), file);
  std::fclose(file);
  return 0;
}
