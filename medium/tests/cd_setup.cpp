// A setup for the medium's tests: appends its own path to the file named by
// INSTALAR_CD_RECORD (the medium itself is read-only), then exits.
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t record[4096];
  if (!GetEnvironmentVariableW(L"INSTALAR_CD_RECORD", record, 4096)) return 1;
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  char utf8[16384];
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), utf8, sizeof utf8, nullptr, nullptr);
  FILE* file = _wfopen(record, L"ab");
  if (!file) return 1;
  std::fprintf(file, "%.*s\n", size, utf8);
  std::fclose(file);
  return 0;
}
