// The Win32 baseline: a bare window of the launcher's client size, frame,
// colour and title, filled by the system from its class brush.
//
//   baseline_win32.exe [--text] [PROGRAM]
//
// With --text it also draws one line of text in Tahoma 8.25 point, as the
// launcher draws its labels: the least a Win32 window that shows text
// does. Given a program, it starts that program with CreateProcessW when
// its client area is clicked: the baseline for the launcher's click under
// Wine.
#include <windows.h>

#include <iterator>
#include <string>
#include <string_view>

namespace {

std::wstring program_on_click;
bool draw_text = false;
HFONT text_font = nullptr;

void Paint(HWND window) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  if (draw_text) {
    if (!text_font) {
      text_font = CreateFontW(-MulDiv(825, GetDeviceCaps(dc, LOGPIXELSY), 7200), 0, 0, 0, FW_NORMAL, FALSE,
                              FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    }
    HGDIOBJ previous = SelectObject(dc, text_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(192, 192, 0));
    const wchar_t text[] = L"Haga clic en el m\u00f3dulo que desea instalar";
    TextOutW(dc, 16, 104, text, static_cast<int>(std::size(text) - 1));
    SelectObject(dc, previous);
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: Paint(window); return 0;
    case WM_LBUTTONUP:
      if (!program_on_click.empty()) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring command = L"\"" + program_on_click + L"\"";
        if (CreateProcessW(program_on_click.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &process)) {
          CloseHandle(process.hThread);
          CloseHandle(process.hProcess);
        }
      }
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  program_on_click = command_line;
  constexpr std::wstring_view kText = L"--text";
  if (program_on_click.compare(0, kText.size(), kText) == 0) {
    draw_text = true;
    program_on_click.erase(0, kText.size());
    program_on_click.erase(0, program_on_click.find_first_not_of(L' '));
  }
  if (program_on_click.size() >= 2 && program_on_click.front() == L'"' && program_on_click.back() == L'"') {
    program_on_click = program_on_click.substr(1, program_on_click.size() - 2);
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = CreateSolidBrush(RGB(0, 0, 128));
  window_class.lpszClassName = L"BaselineWindow";
  RegisterClassExW(&window_class);

  // The launcher's frame: caption, system menu, sizing border.
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  RECT frame{0, 0, 360, 341};
  AdjustWindowRect(&frame, kStyle, FALSE);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Instalaci\u00f3n", kStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);  // as the launcher does
  UpdateWindow(window);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
