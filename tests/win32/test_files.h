// Files the Windows tests share: the folder the test programs lie in, and
// whole files read back.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The test programs, the fixture and the copied launcher lie side by side.
inline std::filesystem::path TestFolder() {
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
