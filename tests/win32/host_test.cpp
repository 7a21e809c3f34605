// The Windows host services with real files and processes, under Wine in
// CI: a throw-away medium whose path has non-ASCII and CJK characters, and
// a fixture program as the setup that records how it was started.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/failure.h"
#include "host/win32/text.h"
#include "host/win32/win32.h"
#include "tests/recording_host.h"
#include "tests/win32/test_files.h"
#include "window/for_sep.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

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

TEST_F(Win32Medium, LaunchStartsTheSetupMaximized) {
  fs::create_directories(Setup(L"Orbalix20").parent_path());
  fs::copy_file(TestFolder() / L"setup_fixture.exe", Setup(L"Orbalix20"));
  const host::LaunchResult result = host::win32::Launch(Composed(L"Orbalix20"));
  ASSERT_TRUE(result.started()) << result.failure->description;
  EXPECT_GT(result.task, 0);
  const fs::path record = Setup(L"Orbalix20").parent_path() / L"ran.txt";
  ASSERT_TRUE(WaitForFile(record));
  std::istringstream fields(ReadFile(record));
  int show = 0;
  long pid = 0;
  std::string path;
  fields >> show >> pid;
  std::getline(fields >> std::ws, path);
  EXPECT_EQ(show, SW_SHOWMAXIMIZED);
  EXPECT_EQ(pid, result.task);
  EXPECT_EQ(path, Composed(L"Orbalix20"));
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

}  // namespace
