// The Windows host services with real files and processes, under Wine in
// CI: a throw-away medium whose path has non-ASCII and CJK characters, and
// a fixture program as the setup that records how it was started.
#include <windows.h>

#include <oleacc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/failure.h"
#include "host/win32/accessibility.h"
#include "host/win32/dpi.h"
#include "host/win32/text.h"
#include "host/win32/win32.h"
#include "host/win32/win32_host.h"
#include "tests/recording_host.h"
#include "tests/win32/desktop.h"
#include "tests/win32/test_files.h"
#include "window/design.h"
#include "window/for_sep.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Aware of each monitor's DPI, as the launcher is, before any window.
const bool kDpiAware = [] {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  const auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set_context && (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) ||
                      set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))))
    return true;
  return SetProcessDPIAware() != FALSE;
}();

// Waits for a file that another process writes; the wait only bounds a hang.
bool WaitForFile(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path) && !ReadFile(path).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string Utf8(const fs::path& path) { return host::win32::Narrow(path.wstring()); }

// Removes a folder and all it holds, at any path length.
void RemoveTree(const fs::path& folder) {
  const std::wstring extended = L"\\\\?\\" + folder.wstring();
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((extended + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(folder / name);
      } else {
        DeleteFileW((extended + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(extended.c_str());
}

TEST(Win32ProgramDirectory, FolderOfTheExecutable) {
  const struct {
    const wchar_t* module;
    const char* directory;
  } cases[] = {
      {L"C:\\Medio\\instalar.exe", "C:\\Medio"},
      {L"E:\\instalar.exe", "E:\\"},  // a drive's root keeps its backslash
      {L"\\\\servidor\\discos\\instalar.exe", "\\\\servidor\\discos"},
      {L"D:\\Instalación ñ\\安装\\instalar.exe", "D:\\Instalación ñ\\安装"},
  };
  for (const auto& [module, directory] : cases) {
    EXPECT_EQ(host::win32::DirectoryOf(module), directory);
  }
}

class Win32Medium : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"instalar-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()));
    medium_ = root_ / L"Medio ñ 安装";
    fs::create_directories(medium_);
  }
  void TearDown() override { RemoveTree(root_); }

  fs::path Setup(const wchar_t* module) const { return medium_ / L"Install" / module / L"setup.exe"; }
  std::string Composed(const wchar_t* module) const { return Utf8(Setup(module)); }

  fs::path root_;
  fs::path medium_;
};

TEST_F(Win32Medium, ProgramDirectoryOfACopyInANonAsciiFolder) {
  const fs::path copy = medium_ / L"probe.exe";
  fs::copy_file(TestFolder() / L"probe.exe", copy);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + copy.wstring() + L"\"";
  ASSERT_TRUE(CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  WaitForSingleObject(process.hProcess, 20000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(ReadFile(medium_ / L"dir.txt"), Utf8(medium_));
}

// The working directory for the length of a test.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

TEST_F(Win32Medium, LaunchStartsTheSetupMaximizedInItsOwnFolder) {
  fs::create_directories(Setup(L"Orbalix20").parent_path());
  fs::copy_file(TestFolder() / L"setup_fixture.exe", Setup(L"Orbalix20"));
  const InFolder elsewhere(root_);  // as a launcher started from anywhere
  const host::LaunchResult result = host::win32::Launch(Composed(L"Orbalix20"));
  ASSERT_TRUE(result.started()) << result.failure->description;
  EXPECT_GT(result.task, 0);
  const fs::path record = Setup(L"Orbalix20").parent_path() / L"ran.txt";
  ASSERT_TRUE(WaitForFile(record));
  std::istringstream fields(ReadFile(record));
  int show = 0;
  long pid = 0;
  std::string path;
  std::string directory;
  fields >> show >> pid;
  std::getline(fields >> std::ws, path, '\t');
  std::getline(fields, directory);
  EXPECT_EQ(show, SW_SHOWMAXIMIZED);
  EXPECT_EQ(pid, result.task);
  EXPECT_EQ(path, Composed(L"Orbalix20"));
  EXPECT_EQ(directory, Utf8(Setup(L"Orbalix20").parent_path()));
}

TEST(Win32Paths, OnlyLongPathsTakeTheExtendedForm) {
  const std::wstring long_tail(300, L'x');
  const struct {
    std::wstring path;
    std::wstring checked;
  } cases[] = {
      {L"C:\\Medio\\Install\\Setup\\setup.exe", L"C:\\Medio\\Install\\Setup\\setup.exe"},
      {L"C:\\" + long_tail, L"\\\\?\\C:\\" + long_tail},
      {L"\\\\servidor\\discos\\" + long_tail, L"\\\\?\\UNC\\servidor\\discos\\" + long_tail},
      {L"\\\\?\\C:\\" + long_tail, L"\\\\?\\C:\\" + long_tail},  // already so
      {L"Install\\" + long_tail, L"Install\\" + long_tail},      // relative: no such form
  };
  for (const auto& [path, checked] : cases) {
    EXPECT_EQ(host::win32::ExtendedLengthPath(path), checked) << host::win32::Narrow(path.substr(0, 40));
  }
}

// A setup whose path is longer than the shell takes is there, so it is not
// reported missing: it is another failure, which offers Retry. The folders
// between the medium and its setups, as their names' lengths: two of 120,
// one of 250 (past the length in a single folder), three of 200.
TEST_F(Win32Medium, ASetupBeyondTheShellsPathLengthIsNotCalledMissing) {
  const std::vector<std::vector<std::size_t>> depths = {{120, 120}, {250}, {200, 200, 200}};
  for (const auto& folders : depths) {
    const fs::path first = medium_ / std::wstring(folders[0], L'a');
    fs::path deep = first;
    for (std::size_t i = 1; i < folders.size(); ++i)
      deep /= std::wstring(folders[i], static_cast<wchar_t>(L'a' + i));
    const struct {
      bool present;
      int number;
    } cases[] = {{true, host::failure::kSystem}, {false, host::failure::kFileNotFound}};
    for (const auto& [present, number] : cases) {
      SCOPED_TRACE(testing::Message()
                   << (present ? "present" : "missing") << ", " << folders.size() << " folders");
      const fs::path setup = deep / L"Install" / L"Quendra20" / L"setup.exe";
      fs::create_directories(setup.parent_path());
      if (present) fs::copy_file(TestFolder() / L"setup_fixture.exe", setup);
      ASSERT_GT(setup.wstring().size(), static_cast<std::size_t>(MAX_PATH));
      RecordingHost host;
      host.program_directory = Utf8(deep);
      host.launcher = [](const std::string& path) { return host::win32::Launch(path); };
      ForSep window(host);
      window.Form_Load();
      window.LabIns_Click(1);
      ASSERT_EQ(host.boxes.size(), 1u);
      EXPECT_EQ(host.boxes[0].title, "Error No. " + std::to_string(number));
      if (present) {
        EXPECT_EQ(host.boxes[0].buttons, host::Buttons::RetryCancel);
        EXPECT_NE(host.boxes[0].text.find("La ruta del archivo es demasiado larga"), std::string::npos)
            << host.boxes[0].text;
      }
      RemoveTree(first);
    }
  }
}

TEST_F(Win32Medium, WhatIsNoFileIsNotFound) {
  fs::create_directories(Setup(L"Quendra20"));                // a folder named setup.exe
  fs::create_directories(Setup(L"Velsari20").parent_path());  // the folder without its setup
  for (const wchar_t* module : {L"Orbalix20", L"Quendra20", L"Velsari20"}) {
    SCOPED_TRACE(Utf8(module));
    const host::LaunchResult result = host::win32::Launch(Composed(module));
    ASSERT_FALSE(result.started());
    EXPECT_EQ(result.failure->number, host::failure::kFileNotFound);
  }
}

TEST_F(Win32Medium, ATextFileIsAnotherFailureThatOffersRetry) {
  fs::create_directories(Setup(L"Setup").parent_path());
  std::ofstream(Setup(L"Setup")) << "esto no es un programa\r\n";
  RecordingHost host;
  host.program_directory = Utf8(medium_);
  host.launcher = [](const std::string& path) { return host::win32::Launch(path); };
  ForSep window(host);
  window.Form_Load();
  window.LabIns_Click(3);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].buttons, host::Buttons::RetryCancel);
  EXPECT_NE(host.boxes[0].title, "Error No. 53");
  EXPECT_EQ(host.boxes[0].text.rfind("Se ha producido un error: \n", 0), 0u);
}

// Window events as a list, for a host driven from the test.
struct RecordedEvents : host::WindowEvents {
  void Load() override { ++loads; }
  void Click(host::ControlId control) override { clicks.push_back(control); }
  void PointerMove(host::ControlId, int, int, int, int) override {}
  void KeyPress(host::Key key) override { keys.push_back(key); }
  int loads = 0;
  std::vector<host::ControlId> clicks;
  std::vector<host::Key> keys;
};

// Handles what is queued for this thread, painting included.
void Pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A client point of a layout point of the window.
LPARAM At(HWND window, int x, int y) {
  RECT client{};
  GetClientRect(window, &client);
  return MAKELPARAM(MulDiv(x, client.right, design::kForSep.client_width),
                    MulDiv(y, client.right, design::kForSep.client_width));
}

// The real window on this thread, with its WM_PAINTs counted.
class OpenWindow : public ::testing::Test {
 protected:
  void Open(host::WindowEvents& events) {
    // The real pointer off where the window opens: Wine tells a window
    // that appears under it of a move there, whenever the X server gets
    // to it, and that move would highlight an entry of its own.
    INPUT moves[] = {MouseInput({2, 1}, 0), MouseInput({1, 1}, 0)};
    ASSERT_EQ(SendInput(2, moves, sizeof moves[0]), 2u);
    ASSERT_TRUE(WaitFor([] {
      POINT at{};
      return GetCursorPos(&at) && at.x == 1 && at.y == 1;
    })) << "the pointer did not move off the window";
    ASSERT_TRUE(host_->Open(design::kForSep, events));
    window_ = host_->window();
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountPaints)));
    UpdateWindow(window_);
    Pump();
    paints_ = 0;
  }

  static LRESULT CALLBACK CountPaints(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) ++paints_;
    return CallWindowProcW(previous_, window, message, wparam, lparam);
  }

  // The window goes with its host; the quit message that its end posts
  // would otherwise close the next test's first box at once.
  void TearDown() override {
    host_.reset();
    MSG quit{};
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  static inline WNDPROC previous_ = nullptr;
  static inline int paints_ = 0;
  std::unique_ptr<host::win32::Win32Host> host_ =
      std::make_unique<host::win32::Win32Host>(GetModuleHandleW(nullptr));
  HWND window_ = nullptr;
};

// Each step of a highlight only marks what changed; the window paints once
// per pointer move.
TEST_F(OpenWindow, APointerMovePaintsOnce) {
  ForSep form(*host_);
  ASSERT_NO_FATAL_FAILURE(Open(form));
  const auto text = [](int entry) { return std::pair{128 + 8, 128 + 26 * entry + 9}; };
  const struct {
    const char* where;
    std::pair<int, int> point;
    int paints;
  } cases[] = {
      {"Velsari", text(2), 1},
      {"Velsari again", text(2), 1},
      {"Salir", text(4), 1},
      {"the bullet of Quendra", {80 + 11, 128 + 26 + 11}, 0},
      {"the background", {8, 128 + 8}, 0},
  };
  for (const auto& [where, point, paints] : cases) {
    SCOPED_TRACE(where);
    paints_ = 0;
    SendMessageW(window_, WM_MOUSEMOVE, 0, At(window_, point.first, point.second));
    Pump();
    EXPECT_EQ(paints_, paints);
    RECT left{};
    EXPECT_FALSE(GetUpdateRect(window_, &left, FALSE)) << "a change was never painted";
  }
  EXPECT_EQ(form.IdxAct, 4);
}

// Input that queued up while a launch held the thread is dropped with the
// launch, whatever it came from: presses of the pointer, keys, a screen
// reader's press. Without a launch the same input is handled.
TEST_F(OpenWindow, InputQueuedDuringALaunchIsDropped) {
  RecordedEvents events;
  ASSERT_NO_FATAL_FAILURE(Open(events));
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IAccessible* reader = nullptr;
  const LRESULT object = SendMessageW(window_, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
  ASSERT_EQ(ObjectFromLresult(object, __uuidof(IAccessible), 0, reinterpret_cast<void**>(&reader)), S_OK);

  const LPARAM velsari = At(window_, 128 + 8, 128 + 26 * 2 + 9);
  const host::ControlId label = design::Find("LabIns", 2);
  const auto key = [&](WPARAM virtual_key) { PostMessageW(window_, WM_KEYDOWN, virtual_key, 1); };
  const struct {
    const char* what;
    std::function<void()> give;
    std::vector<host::ControlId> clicks;
    std::vector<host::Key> keys;
  } cases[] = {
      {"a click on Velsari",
       [&] {
         PostMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, velsari);
         PostMessageW(window_, WM_LBUTTONUP, 0, velsari);
       },
       {label},
       {}},
      {"Enter, Down, Enter",
       [&] {
         key(VK_RETURN);
         key(VK_DOWN);
         key(VK_RETURN);
       },
       {},
       {host::Key::Enter, host::Key::Down, host::Key::Enter}},
      {"a screen reader's press on Velsari",
       [&] {
         VARIANT child{};
         child.vt = VT_I4;
         child.lVal = host::win32::AccessibleChildId(design::kForSep, label);
         EXPECT_EQ(reader->accDoDefaultAction(child), S_OK);
       },
       {label},
       {}},
  };
  for (const auto& [what, give, clicks, keys] : cases) {
    for (const bool launch : {false, true}) {
      SCOPED_TRACE(testing::Message() << what << (launch ? " with a launch" : " without"));
      events.clicks.clear();
      events.keys.clear();
      give();
      if (launch) {
        const host::LaunchResult result =
            host_->Launch("C:\\no\\such\\setup.exe", host::WindowMode::MaximizedFocus);
        EXPECT_FALSE(result.started());
      }
      Pump();
      EXPECT_EQ(events.clicks, launch ? std::vector<host::ControlId>{} : clicks);
      EXPECT_EQ(events.keys, launch ? std::vector<host::Key>{} : keys);
    }
  }
  reader->Release();
  CoUninitialize();
}

// A window the program cannot make is reported in a box, and the program
// does not wait for messages of a window that is not there.
TEST(Win32Window, AWindowThatCannotBeMadeIsReported) {
  static constexpr wchar_t kClass[] = L"InstalarForSep";
  const auto refuse_ours = [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
    wchar_t name[64] = L"";
    if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64) &&
        std::wstring_view(name) == kClass)
      return 1;
    return CallNextHookEx(nullptr, code, wparam, lparam);
  };
  const struct {
    const char* why;
    bool class_taken;
  } cases[] = {{"its class is taken", true}, {"the system refuses the window", false}};
  for (const auto& [why, class_taken] : cases) {
    SCOPED_TRACE(why);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HHOOK hook = nullptr;
    if (class_taken) {
      WNDCLASSEXW taken{};
      taken.cbSize = sizeof taken;
      taken.lpfnWndProc = DefWindowProcW;
      taken.hInstance = instance;
      taken.lpszClassName = kClass;
      ASSERT_TRUE(RegisterClassExW(&taken));
    } else {
      hook = SetWindowsHookExW(WH_CBT, +refuse_ours, nullptr, GetCurrentThreadId());
      ASSERT_NE(hook, nullptr);
    }
    // The box is answered from another thread, as a user would.
    std::atomic<bool> done = false;
    std::wstring title;
    std::wstring text;
    const DWORD thread = GetCurrentThreadId();
    std::thread user([&] {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!done && std::chrono::steady_clock::now() < deadline) {
        HWND box = nullptr;
        while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
          if (GetWindowThreadProcessId(box, nullptr) != thread || !IsWindowVisible(box)) continue;
          wchar_t buffer[1024] = L"";
          GetWindowTextW(box, buffer, 1024);
          title = buffer;
          GetDlgItemTextW(box, 0xFFFF, buffer, 1024);
          text = buffer;
          SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    RecordedEvents events;
    bool opened = false;
    {
      host::win32::Win32Host host(instance);
      opened = host.Open(design::kForSep, events);
    }
    done = true;
    user.join();
    if (hook) UnhookWindowsHookEx(hook);
    if (class_taken) UnregisterClassW(kClass, instance);
    EXPECT_FALSE(opened);
    EXPECT_EQ(events.loads, 0);
    EXPECT_EQ(title, L"Error No. 51");
    EXPECT_EQ(text.rfind(L"No se pudo crear la ventana del programa (código del sistema ", 0), 0u)
        << host::win32::Narrow(text);
  }
}

// The first layout on Windows 8.1 takes the monitor's DPI from shcore.dll,
// loaded from the system folder and nowhere else.
TEST(Win32Dpi, TheMonitorsDpiComesFromTheSystemsShcore) {
  ASSERT_TRUE(kDpiAware);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // ctest runs this again on a screen of another DPI.
  if (const char* asked = std::getenv("INSTALAR_LOGPIXELS")) {
    EXPECT_EQ(dpi, std::atoi(asked));
  }
  EXPECT_EQ(host::win32::MonitorDpi(GetDesktopWindow()), static_cast<UINT>(dpi));
  HMODULE shcore = GetModuleHandleW(L"shcore.dll");
  ASSERT_NE(shcore, nullptr);
  wchar_t loaded[MAX_PATH] = L"";
  GetModuleFileNameW(shcore, loaded, MAX_PATH);
  wchar_t system[MAX_PATH] = L"";
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(CompareStringOrdinal(fs::path(loaded).parent_path().c_str(), -1, system, -1, TRUE), CSTR_EQUAL)
      << host::win32::Narrow(loaded);
}

// Every resource of a module: its type (a name, or "#" and a number) and
// its language.
using Resources = std::set<std::pair<std::wstring, WORD>>;

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR type, LPCWSTR, WORD language, LONG_PTR found) {
  const std::wstring name =
      IS_INTRESOURCE(type) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type)) : std::wstring(type);
  reinterpret_cast<Resources*>(found)->insert({name, language});
  return TRUE;
}
BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
  EnumResourceLanguagesW(module, type, name, OnLanguage, found);
  return TRUE;
}
BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR found) {
  EnumResourceNamesW(module, type, OnName, found);
  return TRUE;
}

// Every resource of the launcher is in the language its version block
// names: Spanish (Spain, modern sort).
TEST(Win32Resources, AllAreSpanish) {
  HMODULE launcher = LoadLibraryExW((TestFolder() / L"instalar.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(launcher, nullptr) << GetLastError();
  Resources found;
  EnumResourceTypesW(launcher, OnType, reinterpret_cast<LONG_PTR>(&found));
  FreeLibrary(launcher);
  std::set<std::wstring> types;
  for (const auto& [type, language] : found) {
    types.insert(type);
    EXPECT_EQ(language, MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN)) << host::win32::Narrow(type);
  }
  // Pointer, bitmaps (the pictures), icon, pointer and icon groups, version,
  // manifest.
  EXPECT_EQ(types, (std::set<std::wstring>{L"#1", L"#2", L"#3", L"#12", L"#14", L"#16", L"#24"}));
}

}  // namespace
