// The POSIX host services with real files and processes: a throw-away medium
// in a temporary folder whose name has spaces and non-ASCII characters, small
// shell scripts as setup programs, and the probe program as a launcher that
// exits right after starting one.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/failure.h"
#include "host/posix/posix.h"
#include "tests/recording_host.h"
#include "window/for_sep.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kModules[] = {"Orbalix20", "Quendra20", "Velsari20", "Setup"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::owner_write;

// Waits for a file that another process writes; the wait only bounds a hang.
bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path) && !ReadFile(path).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Runs a program to completion with its output in `output`.
int RunToEnd(const std::vector<std::string>& args, const fs::path& output, posix_spawnattr_t* attr = nullptr,
             pid_t* pid_out = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (pid_out) *pid_out = pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixMedium : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "instalar-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    medium_ = temp_ / "Medio con espacios ñ";
    fs::create_directories(medium_);
    host_.program_directory = medium_.string();
    host_.launcher = [this](const std::string& path) {
      return host::posix::Launch(path, host_.program_directory);
    };
  }
  void TearDown() override { fs::remove_all(temp_); }

  fs::path Setup(int index) const { return medium_ / "Install" / kModules[index] / "setup.exe"; }
  fs::path Marker(int index) const { return Setup(index).parent_path() / "ran"; }

  // A setup that writes the path it was started as into its folder.
  void WriteSetup(int index, fs::perms perms = kExecutable) const {
    WriteFile(Setup(index), "#!/bin/sh\nprintf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"\n", perms);
  }

  fs::path temp_;
  fs::path medium_;
  RecordingHost host_;
};

TEST_F(PosixMedium, EachEntryStartsItsSetup) {
  for (int index = 0; index < 4; ++index) WriteSetup(index);
  ForSep window(host_);
  window.Form_Load();
  for (launch::EntryIndex index = 0; index < 4; ++index) {
    SCOPED_TRACE(kModules[index]);
    window.LabIns_Click(index);
    ASSERT_TRUE(WaitForFile(Marker(index)));
    EXPECT_EQ(ReadFile(Marker(index)), Setup(index).string());
  }
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_EQ(host_.pointer, host::Pointer::Default);
}

TEST_F(PosixMedium, WhatIsNoFileIsNotFound) {
  fs::create_directories(Setup(1));                // a folder named setup.exe
  fs::create_directories(Setup(2).parent_path());  // the folder without its setup
  // Orbalix20 is missing altogether.
  ForSep window(host_);
  window.Form_Load();
  for (launch::EntryIndex index = 0; index < 3; ++index) {
    SCOPED_TRACE(kModules[index]);
    host_.boxes.clear();
    window.LabIns_Click(index);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].title, "Error No. 53");
    EXPECT_EQ(host_.boxes[0].text, launch::NotFoundText(window.ComIns));
    // The box names the composed text, not the native path.
    EXPECT_NE(window.ComIns.find("\\Install\\"), std::string::npos);
  }
}

TEST_F(PosixMedium, RetryStartsTheSetupOnceItMayRun) {
  WriteSetup(0, kReadOnly);
  host_.on_box = [this](const Box&) { fs::permissions(Setup(0), kExecutable); };
  host_.answers = {host::Answer::Retry};
  ForSep window(host_);
  window.Form_Load();
  window.LabIns_Click(0);

  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].title, "Error No. " + std::to_string(host::failure::kPermissionDenied));
  EXPECT_EQ(host_.boxes[0].buttons, host::Buttons::RetryCancel);
  EXPECT_EQ(host_.boxes[0].text, "Se ha producido un error: \nPermiso denegado");
  ASSERT_TRUE(WaitForFile(Marker(0)));
  EXPECT_EQ(host_.pointer, host::Pointer::Default);
}

TEST_F(PosixMedium, TextWithoutInterpreterIsNotAProgram) {
  // No shell is involved, so a script without "#!" is not run as one.
  WriteFile(Setup(3), "echo hola > ran\n", kExecutable);
  const host::LaunchResult result = host::posix::Launch(medium_.string() + "\\Install\\Setup\\setup.exe");
  ASSERT_FALSE(result.started());
  EXPECT_EQ(result.failure->number, host::failure::kNotAProgram);
  EXPECT_FALSE(fs::exists(Marker(3)));
}

// Setups open their own files by relative name, so each starts in its own
// folder, whatever folder the launcher was started in; it reads nothing
// from the launcher's terminal.
TEST_F(PosixMedium, SetupStartsInItsOwnFolderWithNoInput) {
  for (int index = 0; index < 4; ++index) {
    WriteFile(Setup(index), "#!/bin/sh\n{ pwd -P; readlink /proc/$$/fd/0; } > ran.tmp\nmv ran.tmp ran\n",
              kExecutable);
  }
  // The probe runs in "/", a folder of no setup.
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE(kModules[index]);
    const std::string composed = medium_.string() + "\\Install\\" + kModules[index] + "\\setup.exe";
    ASSERT_EQ(RunToEnd({POSIX_PROBE, "launch", composed}, temp_ / "out"), 0);
    ASSERT_EQ(ReadFile(temp_ / "out"), "started\n");
    ASSERT_TRUE(WaitForFile(Marker(index)));
    EXPECT_EQ(ReadFile(Marker(index)), fs::canonical(Setup(index).parent_path()).string() + "\n/dev/null\n");
  }
}

// Input is /dev/null whatever the launcher reads from. Output and error
// stay the launcher's; where the launcher has none, the setup gets
// /dev/null there, not whatever file it opens first.
TEST_F(PosixMedium, SetupOutputIsTheLaunchersOrNothing) {
  WriteFile(Setup(1),
            "#!/bin/sh\nin=$(readlink /proc/$$/fd/0)\nout=$(readlink /proc/$$/fd/1)\nerr=$(readlink "
            "/proc/$$/fd/2)\nprintf '%s\\n' \"$in\" \"$out\" \"$err\" > ran.tmp\nmv ran.tmp ran\n",
            kExecutable);
  const std::string composed = medium_.string() + "\\Install\\Quendra20\\setup.exe";
  const fs::path out = fs::canonical(temp_) / "out";
  struct Case {
    bool closed;
    std::string expected;
  };
  for (const Case& with : {Case{false, "/dev/null\n" + out.string() + "\n" + out.string() + "\n"},
                           Case{true, "/dev/null\n/dev/null\n/dev/null\n"}}) {
    SCOPED_TRACE(with.closed ? "launcher without output" : "launcher with output");
    fs::remove(Marker(1));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, POSIX_PROBE, O_RDONLY, 0);  // input that is not /dev/null
    if (with.closed) {
      posix_spawn_file_actions_addclose(&actions, 1);
      posix_spawn_file_actions_addclose(&actions, 2);
    }
    const char* argv[] = {POSIX_PROBE, "launch", composed.c_str(), nullptr};
    pid_t probe = 0;
    ASSERT_EQ(posix_spawn(&probe, POSIX_PROBE, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(probe, &status, 0);
    ASSERT_TRUE(WaitForFile(Marker(1)));
    EXPECT_EQ(ReadFile(Marker(1)), with.expected);
  }
}

// ENOENT from exec for a file that is there: what it needs to run is
// missing. That is no missing setup, and the box names the interpreter
// where the "#!" line gives one.
TEST_F(PosixMedium, FileThatCannotRunIsNotAProgram) {
  // An ELF program whose loader is missing: the probe with its loader's
  // name changed.
  std::string elf = ReadFile(POSIX_PROBE);
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  const auto at = elf.find(loader);
  ASSERT_NE(at, std::string::npos);
  elf.replace(at, loader.size(), "/lib64/ld-linux-x86-64.so.X");
  struct Case {
    const char* name;
    std::string content;
    std::string description;
  };
  const std::string not_a_program = host::failure::NotAProgram().description;
  const Case cases[] = {
      {"line written on Windows", "#!/bin/sh\r\necho hola\r\n",
       not_a_program + ": no se encontró su intérprete \"/bin/sh\\r\""},
      {"missing interpreter with an argument", "#! /opt/ninguno/bin/perl -w\nprint 1;\n",
       not_a_program + ": no se encontró su intérprete \"/opt/ninguno/bin/perl\""},
      {"ELF program without its loader", elf, not_a_program},
  };
  for (const Case& with : cases) {
    SCOPED_TRACE(with.name);
    WriteFile(Setup(2), with.content, kExecutable);
    const host::LaunchResult result =
        host::posix::Launch(medium_.string() + "\\Install\\Velsari20\\setup.exe");
    ASSERT_FALSE(result.started());
    EXPECT_EQ(result.failure->number, host::failure::kNotAProgram);
    EXPECT_EQ(result.failure->description, with.description);
  }
}

// "\" is an ordinary character in a Linux folder name. Only the separators
// after the program directory are the launcher's; the composed text is
// what a box shows, unchanged.
TEST_F(PosixMedium, MediumFolderWithBackslashes) {
  for (const char* name : {"Medio \\ barra", "Medio\\", "C:\\Medio\\"}) {
    SCOPED_TRACE(name);
    medium_ = temp_ / name;
    host_.program_directory = medium_.string();
    WriteSetup(0);
    ForSep window(host_);
    window.Form_Load();
    window.LabIns_Click(0);
    ASSERT_TRUE(WaitForFile(Marker(0)));
    EXPECT_EQ(ReadFile(Marker(0)), Setup(0).string());
    EXPECT_TRUE(host_.boxes.empty());

    window.LabIns_Click(1);  // no setup there
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].title, "Error No. 53");
    EXPECT_EQ(host_.boxes[0].text, launch::NotFoundText(window.ComIns));
    EXPECT_TRUE(window.ComIns.ends_with("\\Install\\Quendra20\\setup.exe"));
    host_.boxes.clear();
  }
}

TEST_F(PosixMedium, QuickLaunchesLeaveNothingButTheSetupsToReap) {
  WriteFile(Setup(0), "#!/bin/sh\nexit 0\n", kExecutable);
  const std::string composed = medium_.string() + "\\Install\\Orbalix20\\setup.exe";
  std::vector<pid_t> setups;
  for (int round = 0; round < 20; ++round) {
    const host::LaunchResult result = host::posix::Launch(composed);
    ASSERT_TRUE(result.started()) << result.failure->description;
    setups.push_back(static_cast<pid_t>(result.task));
  }
  // Each setup's end is announced on its descriptor, and reaping it leaves
  // no child at all: there is nothing in between to collect.
  for (const pid_t setup : setups) {
    const int ended = host::posix::ExitDescriptor(setup);
    ASSERT_GE(ended, 0);
    pollfd wait{ended, POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 10000), 1);
    host::posix::Reap(setup);
    close(ended);
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PosixMedium, SetupOutlivesTheLauncherAndItsProcessGroup) {
  WriteFile(
      Setup(2),
      "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nsleep 1\necho vivo > \"$(dirname \"$0\")/ran\"\n",
      kExecutable);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // the probe leads a group of its own
  pid_t probe = 0;
  const int status = RunToEnd({POSIX_PROBE, "launch", medium_.string() + "\\Install\\Velsari20\\setup.exe"},
                              temp_ / "out", &attr, &probe);
  posix_spawnattr_destroy(&attr);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(temp_ / "out"), "started\n");

  // The launcher is gone; hanging up its terminal's group must not reach the setup.
  kill(-probe, SIGHUP);
  ASSERT_TRUE(WaitForFile(Setup(2).parent_path() / "pid"));
  const pid_t setup = std::stoi(ReadFile(Setup(2).parent_path() / "pid"));
  EXPECT_NE(getsid(setup), getsid(0));
  EXPECT_NE(getpgid(setup), probe);
  ASSERT_TRUE(WaitForFile(Marker(2)));
  EXPECT_EQ(ReadFile(Marker(2)), "vivo\n");
}

TEST_F(PosixMedium, ProgramDirectoryIsWhereTheExecutableLies) {
  const fs::path home = temp_ / "Carpeta con espacio ñ";
  fs::create_directories(home);
  fs::copy_file(POSIX_PROBE, home / "probe");
  fs::create_directories(temp_ / "enlaces");
  fs::create_symlink(home / "probe", temp_ / "enlaces" / "probe");
  // Run from "/", through the copy and through a link to it: the answer is
  // the real folder, never the working directory or the name it was run by.
  for (const fs::path& run : {home / "probe", temp_ / "enlaces" / "probe"}) {
    SCOPED_TRACE(run.string());
    ASSERT_EQ(RunToEnd({run.string(), "dir"}, temp_ / "out"), 0);
    EXPECT_EQ(ReadFile(temp_ / "out"), fs::canonical(home).string() + "\n");
  }
}

}  // namespace
