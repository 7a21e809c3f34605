// A setup program for the tests: appends to "ran.txt" beside itself the
// show mode it was started with, its process id, its own path and, after a
// tab, its working directory, then exits, or waits a while if a file "keep"
// lies beside it.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;

  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L'\\') + 1);

  wchar_t directory[4096];
  const DWORD directory_length = GetCurrentDirectoryW(4096, directory);

  char utf8[16384];
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), utf8, sizeof utf8, nullptr, nullptr);
  char utf8_directory[16384];
  const int directory_size = WideCharToMultiByte(CP_UTF8, 0, directory, static_cast<int>(directory_length),
                                                 utf8_directory, sizeof utf8_directory, nullptr, nullptr);
  if (FILE* record = _wfopen((folder + L"ran.txt").c_str(), L"ab")) {
    std::fprintf(record, "%d %lu %.*s\t%.*s\n", show, GetCurrentProcessId(), size, utf8, directory_size,
                 utf8_directory);
    std::fclose(record);
  }
  if (GetFileAttributesW((folder + L"keep").c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(60000);
  return 0;
}
