/* The setup program the benchmark puts on its media, in place of a real
 * setup. Its first act tells the benchmark that it has started:
 *
 *   Linux    writes the CLOCK_MONOTONIC time at entry, in nanoseconds, to
 *            "started" beside itself (written aside, then renamed, so that
 *            the file is whole when it appears);
 *   Windows  creates "started" beside itself; the benchmark notes the time
 *            the file appears (Wine's clocks are not CLOCK_MONOTONIC).
 *            With "--stay" it creates nothing and sleeps for ever: it keeps
 *            the Wine prefix's services and desktop running between the
 *            measured runs.
 */
#ifdef _WIN32
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  (void)instance;
  (void)previous;
  (void)show;
  if (strstr(arguments, "--stay")) {
    /* Attached to the desktop, so that Wine keeps the desktop's process
     * running too; loaded here only, so that a setup's start stays small. */
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    FARPROC desktop_window = user32 ? GetProcAddress(user32, "GetDesktopWindow") : NULL;
    if (desktop_window) ((HWND(WINAPI*)(void))(void*)desktop_window)();
    Sleep(INFINITE);
    return 0;
  }
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(NULL, path, 4096 - 16);
  while (length > 0 && path[length - 1] != L'\\') --length;
  wcscpy(path + length, L"started");
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(file);
  return 0;
}

#else
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (argc < 1) return 1;

  /* The launcher and the benchmark both start it by its full path. */
  char folder[4096];
  snprintf(folder, sizeof folder, "%s", argv[0]);
  char* slash = strrchr(folder, '/');
  if (slash) {
    *slash = '\0';
  } else {
    strcpy(folder, ".");
  }
  char aside[4200], started[4200];
  snprintf(aside, sizeof aside, "%s/started.part", folder);
  snprintf(started, sizeof started, "%s/started", folder);
  FILE* file = fopen(aside, "w");
  if (!file) return 1;
  fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  if (fclose(file) != 0) return 1;
  return rename(aside, started) == 0 ? 0 : 1;
}
#endif
