// The medium as Windows meets it: a CD-ROM drive holding the image's
// files. cd.sh gives two media drive letters, one complete and one without
// Quendra's setup, and names them in INSTALAR_CD_COMPLETE and
// INSTALAR_CD_WITHOUT_QUENDRA ("D:", "E:"). The launcher is started the way
// AutoPlay starts it, from autorun.inf's open= line, and driven with real
// pointer input. The setups are real installers (two ask for administrator
// rights); each appends to INSTALAR_CD_RECORD the path it was started from,
// Velsari's also what it read from datos.txt beside it by a relative name.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win32/desktop.h"

namespace {

constexpr wchar_t kWindowClass[] = L"InstalarForSep";
constexpr wchar_t kBoxClass[] = L"#32770";
constexpr int kDesignWidth = 360;

// Entries 0 to 3: the setup's path under the drive root, and what it
// records after that path. Velsari's finds datos.txt only when started in its
// own folder.
struct Setup {
  const wchar_t* path;
  const wchar_t* beside;
};
constexpr Setup kSetups[] = {
    {L"Install\\Orbalix20\\setup.exe", L""},
    {L"Install\\Quendra20\\setup.exe", L""},
    {L"Install\\Velsari20\\setup.exe", L" | datos de Velsari20"},
    {L"Install\\Setup\\setup.exe", L""},
};

// The line a setup on the drive at `root` records when it is started.
std::wstring Started(const std::wstring& root, int entry) {
  return root + kSetups[entry].path + kSetups[entry].beside;
}

// A point inside entry i's text, in layout coordinates.
POINT EntryPoint(int entry) { return {128 + 8, 128 + 26 * entry + 9}; }

std::wstring Environment(const wchar_t* name) {
  wchar_t value[4096] = L"";
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return std::wstring(value, length < 4096 ? length : 0);
}

// The setups started so far, as they recorded themselves.
std::vector<std::wstring> Recorded() {
  std::ifstream in(Environment(L"INSTALAR_CD_RECORD").c_str(), std::ios::binary);
  std::vector<std::wstring> paths;
  std::string line;
  while (std::getline(in, line) && !in.eof()) paths.push_back(FromUtf8(line));
  return paths;
}

// The launcher started from a drive's autorun.inf, ended with the test.
class Inserted : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }

  // What AutoPlay does: read open= from the drive root's autorun.inf and
  // start it there; the working folder is somewhere else entirely.
  void Insert(const std::wstring& drive) {
    root_ = drive + L"\\";
    ASSERT_EQ(GetDriveTypeW(root_.c_str()), static_cast<UINT>(DRIVE_CDROM)) << "drive " << drive;
    const std::wstring autorun = root_ + L"autorun.inf";
    wchar_t open[MAX_PATH] = L"";
    GetPrivateProfileStringW(L"autorun", L"open", L"", open, MAX_PATH, autorun.c_str());
    ASSERT_STREQ(open, L"instalar.exe");
    const std::wstring program = root_ + open;
    std::wstring command = L"\"" + program + L"\"";
    wchar_t elsewhere[MAX_PATH];
    GetTempPathW(MAX_PATH, elsewhere);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               elsewhere, &startup, &started))
        << GetLastError();
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    ASSERT_TRUE(WaitFor([&] { return (window_ = Owned(kWindowClass)) != nullptr || !Running(); }));
    ASSERT_NE(window_, nullptr) << "the launcher ended";
    EXPECT_EQ(WindowText(window_), L"Instalación");
  }

  bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

  HWND Owned(const wchar_t* window_class) const {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, window_class, nullptr))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == GetProcessId(process_) && IsWindowVisible(window)) return window;
    }
    return nullptr;
  }

  void Click(POINT layout) const {
    RECT client{};
    GetClientRect(window_, &client);
    POINT at{MulDiv(layout.x, client.right, kDesignWidth), MulDiv(layout.y, client.right, kDesignWidth)};
    ClientToScreen(window_, &at);
    SetForegroundWindow(window_);
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == window_; }));
    // Wine moves the X pointer only when its own idea of it changes: a
    // detour through the next pixel makes sure it gets there.
    INPUT moves[] = {MouseInput({at.x + 1, at.y}, 0), MouseInput(at, 0)};
    ASSERT_EQ(SendInput(2, moves, sizeof moves[0]), 2u);
    ASSERT_TRUE(WaitFor([&] {
      POINT now{};
      return GetCursorPos(&now) && now.x == at.x && now.y == at.y;
    }));
    INPUT press[] = {MouseInput(at, MOUSEEVENTF_LEFTDOWN), MouseInput(at, MOUSEEVENTF_LEFTUP)};
    ASSERT_EQ(SendInput(2, press, sizeof press[0]), 2u);
  }

  std::wstring root_;
  HANDLE process_ = nullptr;
  HWND window_ = nullptr;
};

TEST_F(Inserted, AutorunNamesTheLauncherAndItsIcon) {
  const std::wstring autorun = Environment(L"INSTALAR_CD_COMPLETE") + L"\\autorun.inf";
  wchar_t icon[MAX_PATH] = L"";
  GetPrivateProfileStringW(L"autorun", L"icon", L"", icon, MAX_PATH, autorun.c_str());
  EXPECT_STREQ(icon, L"instalar.exe,0");
  wchar_t label[MAX_PATH] = L"";
  GetPrivateProfileStringW(L"autorun", L"label", L"", label, MAX_PATH, autorun.c_str());
  EXPECT_STREQ(label, L"Orbalix");
}

TEST_F(Inserted, EachEntryStartsItsSetupFromTheDrive) {
  ASSERT_NO_FATAL_FAILURE(Insert(Environment(L"INSTALAR_CD_COMPLETE")));
  for (int entry = 0; entry < 4; ++entry) {
    SCOPED_TRACE(testing::Message() << "entry " << entry);
    const std::size_t before = Recorded().size();
    ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(entry)));
    ASSERT_TRUE(WaitFor([&] { return Recorded().size() > before; }));
    EXPECT_EQ(Recorded().back(), Started(root_, entry));
    EXPECT_EQ(Owned(kBoxClass), nullptr);
  }
}

TEST_F(Inserted, AMissingSetupShowsNotFoundWithItsPathOnTheDrive) {
  ASSERT_NO_FATAL_FAILURE(Insert(Environment(L"INSTALAR_CD_WITHOUT_QUENDRA")));
  const std::size_t before = Recorded().size();
  ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(1)));
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = Owned(kBoxClass)) != nullptr; }));
  EXPECT_EQ(WindowText(box), L"Error No. 53");
  wchar_t text[4096] = L"";
  GetDlgItemTextW(box, 0xFFFF, text, 4096);
  EXPECT_EQ(std::wstring(text),
            L"El archivo:[ " + root_ +
                L"Install\\Quendra20\\setup.exe ] No esta en este directorio o No existe\n"
                L"Asegurese que el SETUP este en el directorio e intente de nuevo!");
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  // The others on that medium still start.
  ASSERT_NO_FATAL_FAILURE(Click(EntryPoint(2)));
  ASSERT_TRUE(WaitFor([&] { return Recorded().size() > before; }));
  EXPECT_EQ(Recorded().back(), Started(root_, 2));
}

}  // namespace
