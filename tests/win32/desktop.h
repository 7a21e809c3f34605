// What the Windows end-to-end tests share for driving a real desktop:
// waiting with a deadline, real pointer input, and reading texts back.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

// Every wait is a poll with a deadline; the deadline only bounds a hang.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(20);
  }
}

// Mouse input at a screen pixel. Absolute coordinates run from 0 to 65535
// over the screen; aiming at the pixel's centre survives either rounding.
inline INPUT MouseInput(POINT at, DWORD flags) {
  const auto normal = [](LONG pixel, int extent) {
    return static_cast<LONG>((2 * static_cast<std::int64_t>(pixel) + 1) * 65536 / (2 * extent));
  };
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = normal(at.x, GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = normal(at.y, GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
  return input;
}

inline std::wstring FromUtf8(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

inline std::wstring WindowText(HWND window) {
  wchar_t text[4096] = L"";
  GetWindowTextW(window, text, 4096);
  return text;
}
