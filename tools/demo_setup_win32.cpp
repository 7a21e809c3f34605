// A stand-in setup program for a demo medium on Windows: it names the
// module whose folder it lies in, and waits for the user to close it.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L'\\'));
  folder = folder.substr(folder.find_last_of(L'\\') + 1);

  std::wstring module = folder;
  if (folder == L"Setup") {
    module = L"Solo Librerias";
  } else if (folder.size() > 2 && folder.compare(folder.size() - 2, 2, L"20") == 0) {
    module = folder.substr(0, folder.size() - 2);  // "Velsari20" is Velsari's
  }
  const std::wstring title = L"Instalación de " + module;
  const std::wstring text = L"Programa de instalación de " + module;
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
  return 0;
}
