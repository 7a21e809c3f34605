// The real instalar.exe, end to end. Each test copies it into a fresh
// medium whose path has non-ASCII and CJK characters, with the fixture
// program as the setups, starts it and drives its window from outside as a
// user would: pointer input, the screen's pixels and the message boxes'
// buttons. Positions are those of the window's layout at 96 DPI, scaled by
// the client width the window really has.
#include <windows.h>

#include <oleacc.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win32/desktop.h"
#include "tests/win32/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kWindowClass[] = L"InstalarForSep";
constexpr wchar_t kBoxClass[] = L"#32770";
constexpr int kDesignWidth = 360;
constexpr int kDesignHeight = 341;
constexpr COLORREF kNavy = RGB(0, 0, 128);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// Where each entry's setup lies under the medium, entries 0 to 3; entry 4
// is "Salir".
constexpr const wchar_t* kSetups[] = {
    L"Install\\Orbalix20\\setup.exe",
    L"Install\\Quendra20\\setup.exe",
    L"Install\\Velsari20\\setup.exe",
    L"Install\\Setup\\setup.exe",
};
constexpr int kSalir = 4;

// Entry i: bullet 23x23 at (80, top), text from (128, top), 19 high.
constexpr int EntryTop(int entry) { return 128 + 26 * entry; }
constexpr int kBulletLeft = 80;
constexpr int kTextLeft = 128;
constexpr int kTextHeight = 19;

// A point inside an entry's text (which is at least as wide as "Salir")
// or its bullet, in layout coordinates.
POINT EntryPoint(int entry, bool bullet) {
  return bullet ? POINT{kBulletLeft + 11, EntryTop(entry) + 11} : POINT{kTextLeft + 8, EntryTop(entry) + 9};
}

// The driver works in physical pixels, whatever the screen's DPI; the call
// that says so is looked up because older systems lack it.
bool MakeDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  const auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  const auto per_monitor_v2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
  if (set_context && set_context(per_monitor_v2)) return true;
  return SetProcessDPIAware() != FALSE;
}

int ScreenDpi() {
  static const bool aware = MakeDpiAware();
  if (!aware) return 0;
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// A process that ends with the test, pass or fail.
class Process {
 public:
  Process() = default;
  explicit Process(HANDLE handle) : handle_(handle) {}
  Process(Process&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Process& operator=(Process&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Process() {
    if (!handle_) return;
    if (Running()) {
      TerminateProcess(handle_, 1);
      WaitForSingleObject(handle_, 10000);
    }
    CloseHandle(handle_);
  }

  DWORD id() const { return GetProcessId(handle_); }
  bool Running() const { return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    return code;
  }

 private:
  HANDLE handle_ = nullptr;
};

// One start of the setup fixture, as it recorded it in ran.txt.
struct Started {
  int show = 0;
  DWORD pid = 0;
  std::wstring path;
  std::wstring directory;  // its working directory
};

bool PointerAt(POINT at) {
  POINT now{};
  return GetCursorPos(&now) && now.x == at.x && now.y == at.y;
}

// The pixels of a window's client area as the screen shows them.
class Capture {
 public:
  explicit Capture(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    width_ = client.right;
    height_ = client.bottom;
    pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib && bits) {
      HGDIOBJ previous = SelectObject(memory, dib);
      BitBlt(memory, 0, 0, width_, height_, screen, origin.x, origin.y, SRCCOPY);
      GdiFlush();
      std::memcpy(pixels_.data(), bits, pixels_.size() * sizeof(std::uint32_t));
      SelectObject(memory, previous);
      DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }

  // The pixel at a client point; 32-bit DIB pixels are 0x00RRGGBB.
  COLORREF At(int x, int y) const {
    const std::uint32_t pixel =
        pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
  }

  // Whether some pixel of `area` (client pixels) has `colour`.
  bool Has(const RECT& area, COLORREF colour) const {
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        if (At(x, y) == colour) return true;
      }
    }
    return false;
  }

  // The height of the rows of `area` that hold anything but the background.
  int InkHeight(const RECT& area) const {
    int first = -1;
    int last = -1;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        if (At(x, y) != kNavy) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return first < 0 ? 0 : last - first + 1;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// `text` drawn here in Tahoma `pixels` high, in `colour` on `background`,
// into a bitmap of its own: a yardstick for what the launcher draws.
class DrawnText {
 public:
  DrawnText(const wchar_t* text, int pixels, int weight, DWORD quality, COLORREF colour, COLORREF background,
            int width, int height)
      : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HFONT font =
        CreateFontW(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    HGDIOBJ previous_bitmap = SelectObject(memory, dib);
    HGDIOBJ previous_font = SelectObject(memory, font);
    const RECT all{0, 0, width, height};
    HBRUSH fill = CreateSolidBrush(background);
    FillRect(memory, &all, fill);
    DeleteObject(fill);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, colour);
    TextOutW(memory, 0, 0, text, static_cast<int>(wcslen(text)));
    wchar_t name[LF_FACESIZE] = L"";
    GetTextFaceW(memory, LF_FACESIZE, name);
    face_ = name;
    GdiFlush();
    const auto* pixel = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
      pixels_.push_back(RGB((pixel[i] >> 16) & 0xFF, (pixel[i] >> 8) & 0xFF, pixel[i] & 0xFF));
    }
    SelectObject(memory, previous_font);
    SelectObject(memory, previous_bitmap);
    DeleteObject(font);
    DeleteObject(dib);
    DeleteDC(memory);
  }

  COLORREF At(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The face GDI gave for "Tahoma".
  const std::wstring& face() const { return face_; }

 private:
  int width_;
  int height_;
  std::wstring face_;
  std::vector<COLORREF> pixels_;
};

// The ink height of `text` in bold Tahoma `pixels` high.
int ReferenceInkHeight(const wchar_t* text, int pixels) {
  const DrawnText drawn(text, pixels, FW_BOLD, NONANTIALIASED_QUALITY, RGB(255, 255, 255), RGB(0, 0, 0), 200,
                        200);
  int first = -1;
  int last = -1;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if (drawn.At(x, y) != RGB(0, 0, 0)) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

// A throw-away medium holding a copy of instalar.exe, the launcher started
// from it, and the means to drive its window.
class Medium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ScreenDpi() != 96) GTEST_SKIP() << "runs at 96 DPI; this screen has " << ScreenDpi();
    MakeMedium();
  }

  void TearDown() override {
    launcher_ = Process();
    if (root_.empty()) return;
    // The setups that just ran may still hold their files for a moment.
    WaitFor(
        [&] {
          std::error_code ignored;
          fs::remove_all(root_, ignored);
          return !fs::exists(root_);
        },
        std::chrono::seconds(5));
  }

  void MakeMedium() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"instalar-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()));
    medium_ = root_ / L"Medio ñ 安装";
    fs::create_directories(medium_);
    fs::copy_file(TestFolder() / L"instalar.exe", medium_ / L"instalar.exe");
  }

  fs::path Setup(int entry) const { return medium_ / kSetups[entry]; }
  fs::path Record(int entry) const { return Setup(entry).parent_path() / L"ran.txt"; }

  // The fixture as the entry's setup; with `keep` it stays running a while.
  void PutFixture(int entry, bool keep = false) const {
    fs::create_directories(Setup(entry).parent_path());
    fs::copy_file(TestFolder() / L"setup_fixture.exe", Setup(entry), fs::copy_options::overwrite_existing);
    if (keep) std::ofstream(Setup(entry).parent_path() / L"keep") << "keep\n";
  }

  void PutTextFile(int entry) const {
    fs::create_directories(Setup(entry).parent_path());
    std::ofstream(Setup(entry), std::ios::binary) << "esto no es un programa\r\n";
  }

  // The complete lines of the entry's ran.txt.
  std::vector<Started> Starts(int entry) const {
    std::vector<Started> starts;
    std::istringstream lines(ReadFile(Record(entry)));
    std::string line;
    while (std::getline(lines, line) && !lines.eof()) {
      std::istringstream fields(line);
      Started start;
      fields >> start.show >> start.pid;
      std::string path;
      std::string directory;
      std::getline(fields >> std::ws, path, '\t');
      std::getline(fields, directory);
      start.path = FromUtf8(path);
      start.directory = FromUtf8(directory);
      starts.push_back(start);
    }
    return starts;
  }

  bool WaitForStarts(int entry, std::size_t count) const {
    return WaitFor([&] { return Starts(entry).size() >= count; });
  }

  // Whether a process runs the entry's setup.
  bool SetupRunning(int entry) const {
    bool running = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(snapshot, &process); more && !running;
         more = Process32NextW(snapshot, &process)) {
      HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.th32ProcessID);
      if (!handle) continue;
      wchar_t image[4096];
      DWORD length = 4096;
      if (QueryFullProcessImageNameW(handle, 0, image, &length)) {
        running = CompareStringOrdinal(image, static_cast<int>(length), Setup(entry).c_str(), -1, TRUE) ==
                  CSTR_EQUAL;
      }
      CloseHandle(handle);
    }
    CloseHandle(snapshot);
    return running;
  }

  // The starts of an entry once every setup the launcher started for it has
  // ended: none is still on its way to ran.txt.
  std::size_t SettledStarts(int entry) const {
    EXPECT_TRUE(WaitFor([&] { return !SetupRunning(entry); })) << "entry " << entry << "'s setup runs on";
    return Starts(entry).size();
  }

  // Starts the copy in the medium, from another working folder, and waits
  // for its window.
  void StartLauncher() {
    ASSERT_NO_FATAL_FAILURE(MovePointer({1, 1}));  // off the window before it opens
    const fs::path program = medium_ / L"instalar.exe";
    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               root_.c_str(), &startup, &started))
        << GetLastError();
    CloseHandle(started.hThread);
    launcher_ = Process(started.hProcess);
    // A busy machine can take a while to start a Wine process.
    ASSERT_TRUE(WaitFor([&] { return (window_ = LauncherWindow()) != nullptr || !launcher_.Running(); },
                        std::chrono::seconds(90)));
    ASSERT_NE(window_, nullptr) << "the launcher ended with " << launcher_.ExitCode();
    EXPECT_EQ(WindowText(window_), L"Instalación");
  }

  HWND LauncherWindow() const {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kWindowClass, nullptr))) {
      if (OwnedByLauncher(window) && IsWindowVisible(window)) return window;
    }
    return nullptr;
  }

  // The message box the launcher shows, if any.
  HWND Box() const {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, kBoxClass, nullptr))) {
      if (OwnedByLauncher(box) && IsWindowVisible(box)) return box;
    }
    return nullptr;
  }

  HWND WaitForBox() const {
    HWND box = nullptr;
    WaitFor([&] { return (box = Box()) != nullptr; });
    return box;
  }

  bool OwnedByLauncher(HWND window) const {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner == launcher_.id();
  }

  // A layout point of the launcher's window on the screen.
  POINT ScreenPoint(POINT layout) const {
    RECT client{};
    GetClientRect(window_, &client);
    POINT point{MulDiv(layout.x, client.right, kDesignWidth), MulDiv(layout.y, client.right, kDesignWidth)};
    ClientToScreen(window_, &point);
    return point;
  }

  // A layout rectangle in client pixels.
  RECT ClientArea(int left, int top, int right, int bottom) const {
    RECT client{};
    GetClientRect(window_, &client);
    const auto scale = [&](int value) { return MulDiv(value, client.right, kDesignWidth); };
    return {scale(left), scale(top), std::min<LONG>(scale(right), client.right),
            std::min<LONG>(scale(bottom), client.bottom)};
  }

  // Waits until the window shows its background where no control lies:
  // left of the bullets and right of the entries' texts.
  bool WaitUntilDrawn() const {
    return WaitFor([&] {
      const Capture screen(window_);
      const auto background = [&](int x, int y) {
        const RECT pixel = ClientArea(x, y, x + 1, y + 1);
        return screen.At(pixel.left, pixel.top) == kNavy;
      };
      return background(8, EntryTop(0)) && background(kDesignWidth - 8, EntryTop(kSalir) + 20);
    });
  }

  // The band of an entry's text, from its left to the window's right.
  RECT TextBand(int entry) const {
    return ClientArea(kTextLeft, EntryTop(entry), kDesignWidth, EntryTop(entry) + kTextHeight);
  }

  // Real input: the pointer goes there as if the mouse had moved. Wine
  // moves the X pointer only when its own idea of the position changes, and
  // later takes the X pointer's position back; the detour through the next
  // pixel makes sure that the X pointer ends up there too.
  void MovePointer(POINT screen) const {
    INPUT moves[] = {MouseInput({screen.x + 1, screen.y}, 0), MouseInput(screen, 0)};
    ASSERT_EQ(SendInput(2, moves, sizeof moves[0]), 2u);
    ASSERT_TRUE(WaitFor([&] { return PointerAt(screen); }))
        << "the pointer did not reach " << screen.x << "," << screen.y;
  }

  void PointAt(POINT layout) const {
    ASSERT_NO_FATAL_FAILURE(Activate());
    ASSERT_NO_FATAL_FAILURE(MovePointer(ScreenPoint(layout)));
  }

  // A press and a release of the left button at a layout point. The
  // release follows once the press has been handled.
  // A click near the point of the previous one, sooner than the double-click
  // time, would be the second half of a double click (a box shown and
  // closed in between does not change that), so it waits that time out.
  void Click(POINT layout) const {
    ASSERT_NO_FATAL_FAILURE(PointAt(layout));
    const POINT here = ScreenPoint(layout);
    if (last_click_ && std::abs(here.x - last_click_at_.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
        std::abs(here.y - last_click_at_.y) <= GetSystemMetrics(SM_CYDOUBLECLK)) {
      const DWORD since = GetTickCount() - last_click_;
      if (since <= GetDoubleClickTime()) Sleep(GetDoubleClickTime() - since + 50);
    }
    ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTDOWN));
    last_click_ = GetTickCount();
    last_click_at_ = here;
    ASSERT_TRUE(WaitFor([&] { return Pressed(); })) << "the press was not taken";
    ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTUP));
  }

  // The left button goes down or up where the pointer is.
  void Button(DWORD flag, DWORD time = 0) const {
    POINT at{};
    GetCursorPos(&at);
    INPUT input = MouseInput(at, flag);
    input.mi.time = time;  // 0: now
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
  }

  // A press and a release where the pointer is, stamped with `time`.
  void ClickHere(DWORD time) const {
    ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTDOWN, time));
    ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTUP, time));
  }

  // Whether the launcher holds the pointer, as it does from a press to its
  // release: the press has been handled.
  bool Pressed() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info) && info.hwndCapture == window_;
  }

  // A click on entry 1, whose setup is the fixture: input is handled in
  // order, so once it has started, everything sent before has been handled.
  // A box shown meanwhile would hold it back.
  void ClickAfterwards(std::size_t* sentinel_starts) const {
    ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(1, false)));
    ASSERT_TRUE(WaitForStarts(1, ++*sentinel_starts)) << "a box held the click back: " << (Box() != nullptr);
    EXPECT_EQ(Box(), nullptr);
  }

  // Input sent while the launcher is still inside a start is dropped when
  // the start returns, by design: it was aimed at a busy window. Wine's
  // ShellExecuteEx returns only once the started program is past its
  // start (the fixture: has ended), and meanwhile still answers sent
  // messages; so a start is over when no setup that ends by itself runs
  // and the window then answers.
  void Settle() const {
    ASSERT_TRUE(WaitFor([&] {
      for (int entry = 0; entry < 4; ++entry) {
        if (!fs::exists(Setup(entry).parent_path() / L"keep") && SetupRunning(entry)) return false;
      }
      return true;
    })) << "a setup runs on";
    ASSERT_TRUE(LauncherAlive());
  }

  void Activate() const {
    ASSERT_NO_FATAL_FAILURE(Settle());
    SetForegroundWindow(window_);
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == window_; }))
        << "the window did not come to the front";
  }

  // Presses a message box button from this process; the launcher's own
  // thread runs the box and answers.
  static void Press(HWND box, int button) {
    HWND control = GetDlgItem(box, button);
    ASSERT_NE(control, nullptr) << "no button " << button;
    DWORD_PTR ignored = 0;
    ASSERT_NE(SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored), 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); })) << "the box stayed open";
  }

  static std::wstring BoxText(HWND box) {
    wchar_t text[4096] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 4096);
    return text;
  }

  // Whether the launcher still runs and its window still answers; else which
  // of them failed, so that a failure says whether it ended (and how) or hangs.
  ::testing::AssertionResult LauncherAlive() const {
    if (!launcher_.Running()) {
      return ::testing::AssertionFailure()
             << "the launcher ended, with exit code 0x" << std::hex << launcher_.ExitCode();
    }
    if (!IsWindow(window_)) return ::testing::AssertionFailure() << "the launcher's window is gone";
    DWORD_PTR ignored = 0;
    if (SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored) == 0) {
      return ::testing::AssertionFailure()
             << "the launcher's window does not answer (error " << GetLastError() << ")";
    }
    return ::testing::AssertionSuccess();
  }

  fs::path root_;
  fs::path medium_;
  Process launcher_;
  HWND window_ = nullptr;
  mutable DWORD last_click_ = 0;  // GetTickCount of the last Click's press; 0: none yet
  mutable POINT last_click_at_{};
};

TEST_F(Medium, EveryTextAndBulletStartsItsSetupMaximized) {
  for (int entry = 0; entry < 4; ++entry) PutFixture(entry);
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  // Each entry's text, then its bullet: the second click starts it again.
  std::size_t expected[4] = {};
  for (int entry = 0; entry < 4; ++entry) {
    for (const bool bullet : {false, true}) {
      SCOPED_TRACE(testing::Message() << "entry " << entry << (bullet ? " bullet" : " text"));
      ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(entry, bullet)));
      ++expected[entry];
      ASSERT_TRUE(WaitForStarts(entry, expected[entry]));
      for (int other = 0; other < 4; ++other)
        EXPECT_EQ(Starts(other).size(), expected[other]) << "entry " << other;
      const Started start = Starts(entry).back();
      EXPECT_EQ(start.show, SW_SHOWMAXIMIZED);
      EXPECT_EQ(start.path, Setup(entry).wstring());
      // In its own folder, not in the launcher's working directory.
      EXPECT_EQ(start.directory, Setup(entry).parent_path().wstring());
    }
  }
  EXPECT_TRUE(LauncherAlive());
}

TEST_F(Medium, AMissingSetupShowsErrorFiftyThreeWithItsPath) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(1, false)));
  HWND box = WaitForBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box, FindWindowW(kBoxClass, L"Error No. 53"));
  EXPECT_EQ(WindowText(box), L"Error No. 53");
  const std::wstring text = BoxText(box);
  EXPECT_EQ(text, L"El archivo:[ " + medium_.wstring() + L"\\Install\\Quendra20\\setup.exe" +
                      L" ] No esta en este directorio o No existe\n" +
                      L"Asegurese que el SETUP este en el directorio e intente de nuevo!");
  EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), 1);
  EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
  EXPECT_EQ(GetDlgItem(box, IDRETRY), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
  ASSERT_NO_FATAL_FAILURE(Press(box, IDOK));
  EXPECT_TRUE(LauncherAlive());
  // The launcher goes on as before: once the setup is there, it starts.
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(1, false)));
  EXPECT_TRUE(WaitForStarts(1, 1));
}

TEST_F(Medium, RetryStartsTheSetupOnceTheFaultIsGone) {
  PutTextFile(3);
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(3, false)));
  HWND box = WaitForBox();
  ASSERT_NE(box, nullptr);
  const std::wstring title = WindowText(box);
  EXPECT_EQ(title.rfind(L"Error No. ", 0), 0u) << "title " << testing::PrintToString(title);
  EXPECT_NE(title, L"Error No. 53");
  EXPECT_EQ(BoxText(box).rfind(L"Se ha producido un error: \n", 0), 0u);
  EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
  EXPECT_TRUE(Starts(3).empty());
  PutFixture(3);
  ASSERT_NO_FATAL_FAILURE(Press(box, IDRETRY));
  ASSERT_TRUE(WaitForStarts(3, 1));
  EXPECT_EQ(Starts(3).front().path, Setup(3).wstring());
  EXPECT_EQ(Box(), nullptr);
  EXPECT_TRUE(LauncherAlive());
}

TEST_F(Medium, SalirEndsTheLauncherButNotTheSetupItStarted) {
  PutFixture(0, /*keep=*/true);
  for (const bool bullet : {false, true}) {
    SCOPED_TRACE(bullet ? "Salir's bullet" : "Salir's text");
    ASSERT_NO_FATAL_FAILURE(StartLauncher());
    const std::size_t before = Starts(0).size();
    ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(0, false)));
    ASSERT_TRUE(WaitForStarts(0, before + 1));
    Process setup(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                              Starts(0).back().pid));
    ASSERT_TRUE(setup.Running());

    ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(kSalir, bullet)));
    ASSERT_TRUE(WaitFor([&] { return !launcher_.Running(); })) << "the launcher did not end";
    EXPECT_EQ(launcher_.ExitCode(), 0u);
    EXPECT_EQ(setup.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));
  }
}

TEST_F(Medium, ThePointerOverAnEntryTurnsItsTextGreen) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_TRUE(WaitUntilDrawn());
  for (int entry = 0; entry < 5; ++entry)
    EXPECT_FALSE(Capture(window_).Has(TextBand(entry), kGreen)) << entry;
  // Velsari, then back to Orbalix: one entry at a time is green.
  for (const int entry : {2, 0}) {
    SCOPED_TRACE(testing::Message() << "pointer over entry " << entry);
    ASSERT_NO_FATAL_FAILURE(PointAt(EntryPoint(entry, false)));
    ASSERT_TRUE(WaitFor([&] { return Capture(window_).Has(TextBand(entry), kGreen); }));
    const Capture screen(window_);
    for (int other = 0; other < 5; ++other) {
      if (other != entry) {
        EXPECT_FALSE(screen.Has(TextBand(other), kGreen)) << "entry " << other;
      }
    }
  }
}

// Users double-click by habit: the second press of a double click chooses
// nothing. Two clicks slower than that choose twice. The second click comes
// once the first launch is over (presses during a launch are dropped with
// it), stamped with the time it is meant to follow the first by.
TEST_F(Medium, ADoubleClickStartsOneSetupAndTwoSlowClicksTwo) {
  PutFixture(0);
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  const DWORD double_click = GetDoubleClickTime();
  const struct {
    const char* what;
    bool bullet;
    DWORD later;
    std::size_t starts;
  } cases[] = {
      {"a double click on the text", false, double_click / 5, 1},
      {"a double click on the bullet", true, double_click / 5, 1},
      {"two slow clicks on the text", false, double_click + 100, 2},
      {"two slow clicks on the bullet", true, double_click + 100, 2},
  };
  std::size_t sentinel = 0;
  for (const auto& [what, bullet, later, starts] : cases) {
    SCOPED_TRACE(what);
    const std::size_t before = SettledStarts(0);
    ASSERT_NO_FATAL_FAILURE(PointAt(EntryPoint(0, bullet)));
    const DWORD first = GetTickCount();
    ASSERT_NO_FATAL_FAILURE(ClickHere(first));
    ASSERT_TRUE(WaitForStarts(0, before + 1));
    ASSERT_EQ(SettledStarts(0), before + 1);
    ASSERT_TRUE(LauncherAlive());  // it answers again: the launch is over
    ASSERT_NO_FATAL_FAILURE(ClickHere(first + later));
    if (starts == 1) {
      ASSERT_NO_FATAL_FAILURE(ClickAfterwards(&sentinel));
    } else {
      ASSERT_TRUE(WaitForStarts(0, before + starts));
    }
    EXPECT_EQ(SettledStarts(0), before + starts);
  }
}

// A press whose capture is taken away (a menu, a drag, another window) ends
// in no click. Entry 0's setup is missing: a click on it would show a box.
TEST_F(Medium, APressThatLostTheCaptureIsNoClick) {
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  std::size_t sentinel = 0;
  for (const UINT message : {UINT{WM_CANCELMODE}, UINT{WM_CAPTURECHANGED}}) {
    SCOPED_TRACE(message == WM_CANCELMODE ? "WM_CANCELMODE" : "WM_CAPTURECHANGED");
    ASSERT_NO_FATAL_FAILURE(PointAt(EntryPoint(0, false)));
    ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTDOWN));
    ASSERT_TRUE(WaitFor([&] { return Pressed(); }));
    DWORD_PTR ignored = 0;
    ASSERT_NE(SendMessageTimeoutW(window_, message, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored), 0);
    ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTUP));
    ASSERT_NO_FATAL_FAILURE(ClickAfterwards(&sentinel));
  }
}

// With the button held, the highlight still follows the pointer; a release
// over another entry than the press is no click. Entries 0 and 2 have no
// setup: a click on either would show a box.
TEST_F(Medium, WithTheButtonHeldTheHighlightFollowsThePointer) {
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_TRUE(WaitUntilDrawn());
  ASSERT_NO_FATAL_FAILURE(PointAt(EntryPoint(0, false)));
  ASSERT_TRUE(WaitFor([&] { return Capture(window_).Has(TextBand(0), kGreen); }));
  ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTDOWN));
  ASSERT_TRUE(WaitFor([&] { return Pressed(); }));
  ASSERT_NO_FATAL_FAILURE(MovePointer(ScreenPoint(EntryPoint(2, false))));
  ASSERT_TRUE(WaitFor([&] { return Capture(window_).Has(TextBand(2), kGreen); }));
  const Capture screen(window_);
  for (int other : {0, 1, 3, 4}) EXPECT_FALSE(screen.Has(TextBand(other), kGreen)) << "entry " << other;
  ASSERT_NO_FATAL_FAILURE(Button(MOUSEEVENTF_LEFTUP));
  std::size_t sentinel = 0;
  ASSERT_NO_FATAL_FAILURE(ClickAfterwards(&sentinel));
}

// Text drawn in Tahoma takes the room the layout gives it. `left`, `top`,
// `width` and `height` are the label's at 96 DPI.
// The bold entries name their text, to be drawn here too.
struct LaidOutText {
  const char* what;
  int left, top, width, height;
  const wchar_t* bold_text = nullptr;
};
constexpr LaidOutText kTextsInFull[] = {
    {"Salir", kTextLeft, EntryTop(4), 37, 19, L"Salir"},
    {"Solo Librerias", kTextLeft, EntryTop(3), 111, 19, L"Solo Librerias"},
    {"the instruction line", 16, 104, 196, 13},
    {"Versión 1.0.0", 256, 88, 64, 13},
};

// Ink is whatever is neither the window's navy nor the header's black.
bool Inked(COLORREF pixel) { return pixel != kNavy && pixel != RGB(0, 0, 0); }

// How much ink lies in `area`: the summed difference of its pixels from
// navy, in fully inked pixels.
double Ink(const Capture& screen, const RECT& area) {
  double ink = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const COLORREF pixel = screen.At(x, y);
      ink += (std::abs(GetRValue(pixel) - GetRValue(kNavy)) + std::abs(GetGValue(pixel) - GetGValue(kNavy)) +
              std::abs(GetBValue(pixel) - GetBValue(kNavy))) /
             (3.0 * 255);
    }
  }
  return ink;
}

// `text` in Tahoma `pixels` high at `weight`, drawn here as the launcher
// draws its labels, light grey on navy, into a bitmap `width` by `height`.
DrawnText LabelText(const wchar_t* text, int pixels, int weight, int width = 200, int height = 40) {
  return DrawnText(text, pixels, weight, CLEARTYPE_QUALITY, RGB(192, 192, 192), kNavy, width, height);
}

// How much ink a label drawn here has, in fully inked pixels.
double Ink(const DrawnText& drawn) {
  double ink = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const COLORREF colour = drawn.At(x, y);
      ink +=
          (std::abs(GetRValue(colour) - GetRValue(kNavy)) + std::abs(GetGValue(colour) - GetGValue(kNavy)) +
           std::abs(GetBValue(colour) - GetBValue(kNavy))) /
          (3.0 * 255);
    }
  }
  return ink;
}

// From a label's left edge to its last inked column.
int InkedWidth(const DrawnText& drawn) {
  int last = -1;
  for (int x = 0; x < drawn.width(); ++x) {
    for (int y = 0; y < drawn.height(); ++y) {
      if (Inked(drawn.At(x, y))) last = x;
    }
  }
  return last + 1;
}

// `text` in regular Tahoma `pixels` high, drawn here as the launcher draws
// its labels, light grey on navy; the face GDI gave goes to `face`.
double RegularInk(const wchar_t* text, int pixels, std::wstring* face) {
  const DrawnText drawn = LabelText(text, pixels, FW_NORMAL);
  *face = drawn.face();
  return Ink(drawn);
}

// Whether this system can draw `text` in bold Tahoma `pixels` high heavier
// than in regular, as Windows does: "" if so, else why not. Wine emboldens
// a Tahoma that has only its regular face; Debian 13's Wine 10 also loads
// the bold face of fonts-wine's stand-in from its own data folder, which
// draws the same pixels as the regular one.
std::string WhyNoBoldTahoma(const wchar_t* text, int pixels) {
  // Room enough for the widest bold entry at 200 %.
  const double regular = Ink(LabelText(text, pixels, FW_NORMAL, 400, 80));
  const double bold = Ink(LabelText(text, pixels, FW_BOLD, 400, 80));
  if (bold >= 1.25 * regular) return {};
  std::ostringstream why;
  why << "this system draws bold Tahoma " << pixels << " px high no heavier than regular (ink " << bold
      << " against " << regular
      << "): its Tahoma has a bold face as thin as the regular one, as the stand-in "
      << "in fonts-wine that Wine 10 loads";
  return why.str();
}

// The names of the DLLs loaded in process `id`, in lower case.
std::vector<std::wstring> LoadedModules(DWORD id) {
  std::vector<std::wstring> names;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (!process) return names;
  HMODULE modules[512];
  DWORD bytes = 0;
  if (K32EnumProcessModules(process, modules, sizeof modules, &bytes)) {
    for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < std::size(modules); ++i) {
      wchar_t name[MAX_PATH] = L"";
      if (!K32GetModuleBaseNameW(process, modules[i], name, MAX_PATH)) continue;
      std::wstring lower = name;
      for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
      names.push_back(lower);
    }
  }
  CloseHandle(process);
  return names;
}

TEST_F(Medium, TheFirstFrameNeedsNoCodecOrCommonControls) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_TRUE(WaitUntilDrawn());
  const std::vector<std::wstring> loaded = LoadedModules(launcher_.id());
  ASSERT_TRUE(std::find(loaded.begin(), loaded.end(), L"user32.dll") != loaded.end()) << "modules not listed";
  // ole32 is left out: under Wine the display driver loads it for any
  // window.
  for (const wchar_t* later :
       {L"windowscodecs.dll", L"oleaut32.dll", L"propsys.dll", L"comctl32.dll", L"shell32.dll"}) {
    EXPECT_TRUE(std::find(loaded.begin(), loaded.end(), later) == loaded.end())
        << std::wstring(later) << " is loaded";
  }
}

TEST_F(Medium, TheMakersLogoShowsItsTooltipUnderThePointer) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_TRUE(WaitUntilDrawn());
  // The tooltip is made on the first pointer move; later moves show it.
  const auto shown = [&] {
    HWND tip = nullptr;
    while ((tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr)) != nullptr) {
      if (OwnedByLauncher(tip) && IsWindowVisible(tip)) return true;
    }
    return false;
  };
  // A move, then the pointer rests on the logo until the tooltip shows.
  ASSERT_NO_FATAL_FAILURE(PointAt({30, 300}));
  ASSERT_NO_FATAL_FAILURE(PointAt({50, 300}));
  EXPECT_TRUE(WaitFor(shown));
}

TEST_F(Medium, TextsTakeTheRoomTheLayoutGives) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_NO_FATAL_FAILURE(PointAt({8, 200}));  // over nothing: no entry is highlighted
  ASSERT_TRUE(WaitUntilDrawn());
  const Capture screen(window_);
  std::string unchecked;
  for (const LaidOutText& text : kTextsInFull) {
    SCOPED_TRACE(text.what);
    // From the label's left edge to the last inked column of its rows,
    // which nothing else shares.
    const RECT rows = ClientArea(text.left, text.top, kDesignWidth, text.top + text.height);
    int last = -1;
    for (int x = rows.left; x < rows.right; ++x) {
      for (int y = rows.top; y < rows.bottom; ++y) {
        if (Inked(screen.At(x, y))) last = x;
      }
    }
    ASSERT_GE(last, rows.left) << "no text drawn";
    const int drawn = last - rows.left + 1;
    // A bold text takes its room only where the system draws bold Tahoma
    // as Windows does; elsewhere it is as wide as the system draws it.
    const std::string no_bold = text.bold_text ? WhyNoBoldTahoma(text.bold_text, 16) : "";
    if (!no_bold.empty()) {
      const int system = InkedWidth(LabelText(text.bold_text, 16, FW_BOLD));
      EXPECT_NEAR(drawn, system, 1) << "drawn " << drawn << " px wide, bold Tahoma here " << system;
      unchecked += std::string(unchecked.empty() ? "" : "; ") + text.what + ": " + no_bold;
      continue;
    }
    EXPECT_NEAR(drawn, text.width, text.width / 10.0) << "drawn " << drawn << " px wide";
  }
  if (!unchecked.empty()) GTEST_SKIP() << "room not checked for " << unchecked;
}

// The entries drawn bold against the same words in regular Tahoma at the
// entries' size at `dpi`: 12 points, 16 pixels at 96 DPI.
// Where the system cannot draw bold Tahoma heavier, the entries are drawn
// as it draws bold Tahoma, and the test says why it checked no more.
void ExpectBoldHeavierThanRegular(const Capture& screen, const std::function<RECT(int)>& text_band, int dpi) {
  std::string unchecked;
  for (const auto& [entry, text] : {std::pair{kSalir, L"Salir"}, std::pair{3, L"Solo Librerias"}}) {
    SCOPED_TRACE(testing::Message() << "entry " << entry << " at " << dpi << " DPI");
    const int pixels = MulDiv(16, dpi, 96);
    std::wstring face;
    const double regular = RegularInk(text, pixels, &face);
    ASSERT_EQ(face, L"Tahoma") << "the system has no Tahoma";
    const double bold = Ink(screen, text_band(entry));
    const std::string no_bold = WhyNoBoldTahoma(text, pixels);
    if (!no_bold.empty()) {
      const double system = Ink(LabelText(text, pixels, FW_BOLD, 400, 80));
      EXPECT_NEAR(bold, system, 0.05 * system)
          << "drawn with ink " << bold << ", bold Tahoma here " << system;
      unchecked = no_bold;
      continue;
    }
    EXPECT_GE(bold, 1.25 * regular) << "bold " << bold << ", regular " << regular;
  }
  if (!unchecked.empty()) GTEST_SKIP() << "weight not checked: " << unchecked;
}

TEST_F(Medium, BoldTextIsHeavierThanRegular) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_NO_FATAL_FAILURE(PointAt({8, 200}));
  ASSERT_TRUE(WaitUntilDrawn());
  const auto text_band = [&](int entry) { return TextBand(entry); };
  ExpectBoldHeavierThanRegular(Capture(window_), text_band, 96);
}

// The same launcher on a screen of more than 96 DPI (ctest runs this with
// LogPixels set).
class MediumAtHighDpi : public Medium {
 protected:
  void SetUp() override {
    if (ScreenDpi() == 96) GTEST_SKIP() << "needs a screen of more than 96 DPI";
    MakeMedium();
  }
};

TEST_F(MediumAtHighDpi, TheWindowAndItsTextScaleWithTheDpi) {
  const int dpi = ScreenDpi();
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, MulDiv(kDesignWidth, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(kDesignHeight, dpi, 96));

  // "Salir" alone in its row, from the text's left to the window's right.
  const RECT row = ClientArea(kTextLeft, EntryTop(kSalir), kDesignWidth, EntryTop(kSalir) + 26);
  ASSERT_TRUE(WaitUntilDrawn());
  const int height = Capture(window_).InkHeight(row);
  // Its 12-point bold type is 16 pixels at 96 DPI.
  const int at_96 = ReferenceInkHeight(L"Salir", 16);
  ASSERT_GT(at_96, 0);
  EXPECT_NEAR(height, at_96 * dpi / 96.0, 2.0) << "at 96 DPI the text is " << at_96 << " pixels high";
}

// Bold keeps its weight as the DPI grows (ctest runs this at 144 and 192).
TEST_F(MediumAtHighDpi, BoldTextIsHeavierThanRegularAtThisDpi) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  ASSERT_NO_FATAL_FAILURE(PointAt({8, 200}));
  ASSERT_TRUE(WaitUntilDrawn());
  const auto text_band = [&](int entry) { return TextBand(entry); };
  ExpectBoldHeavierThanRegular(Capture(window_), text_band, ScreenDpi());
}

// The keyboard alone: keys typed as on a real keyboard go to the window
// that has the focus, which the launcher's window has from the start.
void TypeKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> strokes;
  for (const WORD key : keys) {
    for (const DWORD flags : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
      INPUT stroke{};
      stroke.type = INPUT_KEYBOARD;
      stroke.ki.wVk = key;
      stroke.ki.dwFlags = flags;
      strokes.push_back(stroke);
    }
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(strokes.size()), strokes.data(), sizeof(INPUT)), strokes.size());
}

// Runs xdotool (wine.sh says where it is) on the X server Wine draws on,
// and waits for it to end: a key held there is held for Wine too, and the
// X server repeats it, as a keyboard does. A key held through SendInput
// alone is not: Wine releases it when another of its windows gets the X
// focus.
bool XdoTool(const std::wstring& arguments) {
  wchar_t unix_path[1024] = L"";
  const DWORD length = GetEnvironmentVariableW(L"INSTALAR_XDOTOOL", unix_path, 1024);
  if (length == 0 || length >= 1024) return false;
  // Wine's drive Z: is the Unix root.
  std::wstring program = L"Z:" + std::wstring(unix_path, length);
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started))
    return false;
  CloseHandle(started.hThread);
  const Process tool(started.hProcess);
  return WaitFor([&] { return !tool.Running(); }) && tool.ExitCode() == 0;
}

class MediumByKeyboard : public Medium {
 protected:
  // Keys, once a start under way is over (see Settle).
  void TypeKeys(std::initializer_list<WORD> keys) const {
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_NO_FATAL_FAILURE(::TypeKeys(keys));
  }

  // The launcher's window has the keyboard focus without a click.
  void StartWithFocus() {
    ASSERT_NO_FATAL_FAILURE(StartLauncher());
    const DWORD thread = GetWindowThreadProcessId(window_, nullptr);
    ASSERT_TRUE(WaitFor([&] {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      return GetGUIThreadInfo(thread, &info) && info.hwndFocus == window_ && GetForegroundWindow() == window_;
    })) << "the launcher's window did not get the keyboard focus";
    ASSERT_TRUE(WaitUntilDrawn());
  }

  // Only `entry` started, `count` times.
  void ExpectOnlyStarted(int entry, std::size_t count) const {
    ASSERT_TRUE(WaitForStarts(entry, count));
    for (int other = 0; other < 4; ++other) {
      EXPECT_EQ(Starts(other).size(), other == entry ? count : 0u) << "entry " << other;
    }
  }
};

TEST_F(MediumByKeyboard, DownThreeTimesAndEnterStartVelsari) {
  for (int entry = 0; entry < 4; ++entry) PutFixture(entry);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}));
  ExpectOnlyStarted(2, 1);
  EXPECT_EQ(Starts(2).front().show, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(Capture(window_).Has(TextBand(2), kGreen));
  EXPECT_TRUE(LauncherAlive());
}

// A held key: the keyboard sends more presses before the release. Enter
// chooses once; then Down and Enter start Quendra, so every press before
// them has been handled. Wine's shell waits for a started program to be
// idle or to end, and answers sent messages meanwhile: the start is over
// (what is typed during one is dropped) once the setup has ended and the
// launcher has answered twice (the first answer may come from the step
// that drops it).
TEST_F(MediumByKeyboard, AHeldEnterStartsOneSetup) {
  PutFixture(0);
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_DOWN}));
  ASSERT_TRUE(XdoTool(L"keydown Return")) << "xdotool did not run";
  Sleep(1000);  // held for a second, in which the X server repeats it about 25 times
  ASSERT_TRUE(XdoTool(L"keyup Return"));
  ASSERT_TRUE(WaitForStarts(0, 1));
  ASSERT_EQ(SettledStarts(0), 1u);
  ASSERT_TRUE(LauncherAlive());
  ASSERT_TRUE(LauncherAlive());
  // Through the X server too, so that they come after the release.
  ASSERT_TRUE(XdoTool(L"key Down Return"));
  ASSERT_TRUE(WaitForStarts(1, 1));
  EXPECT_EQ(Starts(0).size(), 1u);
  EXPECT_EQ(Starts(1).size(), 1u);
  EXPECT_TRUE(LauncherAlive());
}

TEST_F(MediumByKeyboard, TabWrapsFromSalirToOrbalix) {
  for (int entry = 0; entry < 4; ++entry) PutFixture(entry);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB}));
  ASSERT_TRUE(WaitFor([&] { return Capture(window_).Has(TextBand(kSalir), kGreen); }));
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_TAB, VK_SPACE}));
  ExpectOnlyStarted(0, 1);
  EXPECT_TRUE(LauncherAlive());
}

TEST_F(MediumByKeyboard, EnterOnSalirEndsTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  // The first key highlights Orbalix; Up from there wraps to Salir.
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_UP, VK_UP, VK_RETURN}));
  ASSERT_TRUE(WaitFor([&] { return !launcher_.Running(); })) << "the launcher did not end";
  EXPECT_EQ(launcher_.ExitCode(), 0u);
}

TEST_F(MediumByKeyboard, ThePointerMovesTheHighlightTheKeysGoOnFrom) {
  for (int entry = 0; entry < 4; ++entry) PutFixture(entry);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_DOWN}));
  ASSERT_TRUE(WaitFor([&] { return Capture(window_).Has(TextBand(0), kGreen); }));
  ASSERT_NO_FATAL_FAILURE(PointAt(EntryPoint(2, false)));
  ASSERT_TRUE(WaitFor([&] { return Capture(window_).Has(TextBand(2), kGreen); }));
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_DOWN, VK_RETURN}));
  ExpectOnlyStarted(3, 1);
}

// A screen reader in another process: the launcher's window as Active
// Accessibility shows it from outside.
class ScreenReader {
 public:
  explicit ScreenReader(HWND window) {
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    result_ = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&client_));
  }
  ~ScreenReader() {
    if (client_) client_->Release();
    if (com_) CoUninitialize();
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  HRESULT result() const { return result_; }
  IAccessible* client() const { return client_; }

  static VARIANT Child(LONG id) {
    VARIANT variant{};
    variant.vt = VT_I4;
    variant.lVal = id;
    return variant;
  }
  LONG Count() const {
    LONG count = 0;
    client_->get_accChildCount(&count);
    return count;
  }
  std::wstring Name(LONG child) const {
    BSTR name = nullptr;
    if (client_->get_accName(Child(child), &name) != S_OK) return L"";
    std::wstring value(name, SysStringLen(name));
    SysFreeString(name);
    return value;
  }
  LONG Role(LONG child) const {
    VARIANT role{};
    client_->get_accRole(Child(child), &role);
    return role.vt == VT_I4 ? role.lVal : -1;
  }
  LONG State(LONG child) const {
    VARIANT state{};
    client_->get_accState(Child(child), &state);
    return state.vt == VT_I4 ? state.lVal : 0;
  }
  LONG Focus() const {
    VARIANT focus{};
    return client_->get_accFocus(&focus) == S_OK && focus.vt == VT_I4 ? focus.lVal : -1;
  }
  RECT Location(LONG child) const {
    LONG left = 0, top = 0, width = 0, height = 0;
    client_->accLocation(&left, &top, &width, &height, Child(child));
    return {left, top, left + width, top + height};
  }
  // The child named `name`, 0 (the window itself) if none is.
  LONG Named(const std::wstring& name) const {
    for (LONG child = 1; child <= Count(); ++child) {
      if (Name(child) == name) return child;
    }
    return CHILDID_SELF;
  }

 private:
  bool com_ = false;
  HRESULT result_ = E_FAIL;
  IAccessible* client_ = nullptr;
};

constexpr const wchar_t* kEntryNames[] = {L"Orbalix", L"Quendra", L"Velsari", L"Solo Librerias", L"Salir"};

TEST_F(MediumByKeyboard, AScreenReaderNamesTheEntriesFollowsTheFocusAndPresses) {
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  const ScreenReader reader(window_);
  ASSERT_EQ(reader.result(), S_OK);
  EXPECT_EQ(reader.Name(CHILDID_SELF), L"Instalación");
  EXPECT_EQ(reader.Count(), 13);
  // The five entries are buttons, in their order; the texts around them are
  // static text.
  const LONG first = reader.Named(kEntryNames[0]);
  ASSERT_NE(first, CHILDID_SELF);
  for (int entry = 0; entry < 5; ++entry) {
    EXPECT_EQ(reader.Name(first + entry), kEntryNames[entry]);
    EXPECT_EQ(reader.Role(first + entry), ROLE_SYSTEM_PUSHBUTTON);
  }
  EXPECT_EQ(reader.Role(reader.Named(L"Haga clic en el módulo que desea instalar")), ROLE_SYSTEM_STATICTEXT);
  EXPECT_EQ(reader.Role(reader.Named(L"Logotipo de Tarvendel")), ROLE_SYSTEM_GRAPHIC);

  // The focus is the window's until an entry is highlighted, then that entry's.
  EXPECT_EQ(reader.Focus(), CHILDID_SELF);
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_DOWN, VK_DOWN, VK_DOWN}));
  EXPECT_TRUE(WaitFor([&] { return reader.Focus() == first + 2; })) << "focus on " << reader.Focus();
  ASSERT_NO_FATAL_FAILURE(PointAt(EntryPoint(kSalir, false)));
  EXPECT_TRUE(WaitFor([&] { return reader.Focus() == first + kSalir; })) << "focus on " << reader.Focus();

  // Pressing "Quendra" starts its setup, as a click would.
  ASSERT_EQ(reader.client()->accDoDefaultAction(ScreenReader::Child(first + 1)), S_OK);
  ExpectOnlyStarted(1, 1);
  EXPECT_EQ(Starts(1).front().show, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(LauncherAlive());
}

// Each entry is where the window draws it, in the screen's pixels: at 96 DPI
// here, at 144 in the run that sets it.
void ExpectEntriesWhereDrawn(const ScreenReader& reader, const std::function<POINT(POINT)>& on_screen) {
  ASSERT_EQ(reader.result(), S_OK);
  const LONG first = reader.Named(kEntryNames[0]);
  ASSERT_NE(first, CHILDID_SELF);
  for (int entry = 0; entry < 5; ++entry) {
    SCOPED_TRACE(testing::Message() << "entry " << entry);
    const RECT text = reader.Location(first + entry);
    const POINT top_left = on_screen({kTextLeft, EntryTop(entry)});
    const POINT below = on_screen({kTextLeft, EntryTop(entry) + kTextHeight});
    EXPECT_EQ(text.left, top_left.x);
    EXPECT_EQ(text.top, top_left.y);
    EXPECT_NEAR(text.bottom, below.y, (below.y - top_left.y) / 4 + 1);
    // Its middle is over that entry, for a screen reader's pointer too.
    VARIANT hit{};
    ASSERT_EQ(reader.client()->accHitTest((text.left + text.right) / 2, (text.top + text.bottom) / 2, &hit),
              S_OK);
    EXPECT_EQ(hit.lVal, first + entry);
  }
}

TEST_F(MediumByKeyboard, AScreenReaderFindsEachEntryWhereItIsDrawn) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  const ScreenReader reader(window_);
  ExpectEntriesWhereDrawn(reader, [&](POINT layout) { return ScreenPoint(layout); });
}

TEST_F(MediumAtHighDpi, AScreenReaderFindsEachEntryWhereItIsDrawnAtThisDpi) {
  ASSERT_NO_FATAL_FAILURE(StartLauncher());
  const ScreenReader reader(window_);
  const int dpi = ScreenDpi();
  ExpectEntriesWhereDrawn(reader, [&](POINT layout) {
    POINT point{MulDiv(layout.x, dpi, 96), MulDiv(layout.y, dpi, 96)};
    ClientToScreen(window_, &point);
    return point;
  });
}

// A screen reader while the Retry/Cancel box of Orbalix, whose setup is no
// program, is open: the entries say that they are unavailable, and its
// press of "Quendra" starts nothing. Retry retries Orbalix: its box comes
// back while the fault is there, and once it is gone, Orbalix starts, not
// Quendra.
TEST_F(MediumByKeyboard, WhileABoxIsOpenAScreenReadersPressChoosesNothing) {
  PutTextFile(0);
  PutFixture(1);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  const ScreenReader reader(window_);
  ASSERT_EQ(reader.result(), S_OK);
  const LONG orbalix = reader.Named(kEntryNames[0]);
  ASSERT_NE(orbalix, CHILDID_SELF);
  const LONG quendra = orbalix + 1;
  const auto unavailable = [&](int entry) {
    return (reader.State(orbalix + entry) & STATE_SYSTEM_UNAVAILABLE) != 0;
  };
  for (int entry = 0; entry < 5; ++entry) EXPECT_FALSE(unavailable(entry)) << "entry " << entry;

  ASSERT_EQ(reader.client()->accDoDefaultAction(ScreenReader::Child(orbalix)), S_OK);
  HWND box = WaitForBox();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(IsWindowEnabled(window_));
  for (int entry = 0; entry < 5; ++entry) EXPECT_TRUE(unavailable(entry)) << "entry " << entry;
  // The press reaches the launcher's thread, which runs the box, as a posted
  // message, as the reader's next call does: once that call has returned,
  // the press has been handled.
  ASSERT_EQ(reader.client()->accDoDefaultAction(ScreenReader::Child(quendra)), S_OK);
  EXPECT_TRUE(unavailable(1));
  EXPECT_EQ(SettledStarts(1), 0u);
  EXPECT_EQ(Box(), box);

  ASSERT_NO_FATAL_FAILURE(Press(box, IDRETRY));
  box = WaitForBox();
  ASSERT_NE(box, nullptr) << "Orbalix's box did not come back";
  EXPECT_EQ(BoxText(box).rfind(L"Se ha producido un error: \n", 0), 0u);
  PutFixture(0);
  ASSERT_NO_FATAL_FAILURE(Press(box, IDRETRY));
  ASSERT_TRUE(WaitForStarts(0, 1));
  EXPECT_EQ(SettledStarts(0), 1u);
  EXPECT_EQ(SettledStarts(1), 0u);
  EXPECT_EQ(Box(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return !unavailable(0) && !unavailable(1); })) << "still unavailable";
  EXPECT_TRUE(LauncherAlive());
}

// Enter held on Orbalix, whose setup is no program: the first press opens
// the Retry/Cancel box, which ignores the keyboard's repeats of that Enter,
// so that none presses "Reintentar". Tab then moves to "Cancelar" in the same
// box; a fresh Enter after Tab back presses "Reintentar".
TEST_F(MediumByKeyboard, AHeldEnterDoesNotAnswerTheBoxItOpened) {
  PutTextFile(0);
  ASSERT_NO_FATAL_FAILURE(StartWithFocus());
  ASSERT_NO_FATAL_FAILURE(TypeKeys({VK_DOWN}));
  ASSERT_TRUE(XdoTool(L"keydown Return")) << "xdotool did not run";
  const HWND box = WaitForBox();
  Sleep(1000);  // held for a second, in which the X server repeats it about 25 times
  ASSERT_TRUE(XdoTool(L"keyup Return"));
  ASSERT_NE(box, nullptr);
  const DWORD thread = GetWindowThreadProcessId(window_, nullptr);
  const auto focused = [&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  };
  // Through the X server too, so that it comes after the release.
  ASSERT_TRUE(XdoTool(L"key Tab"));
  ASSERT_TRUE(WaitFor([&] {
    const HWND shown = Box();
    return shown && focused() == GetDlgItem(shown, IDCANCEL);
  })) << "Tab did not reach a box; the first box is "
      << (IsWindow(box) ? "open" : "gone");
  EXPECT_EQ(Box(), box) << "the repeats answered the box";

  PutFixture(0);
  ASSERT_TRUE(XdoTool(L"key Tab Return"));
  ASSERT_TRUE(WaitForStarts(0, 1));
  EXPECT_EQ(SettledStarts(0), 1u);
  EXPECT_TRUE(WaitFor([&] { return Box() == nullptr; }));
  EXPECT_TRUE(LauncherAlive());
}

}  // namespace
