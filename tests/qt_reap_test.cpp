// Setups are reaped also where the kernel gives no descriptor per process:
// this test runs the real Qt host in a sandbox that refuses pidfd_open, as
// old kernels (ENOSYS) and seccomp profiles (EPERM) do, or as a full
// descriptor table does (EMFILE): then the starts are made with every
// descriptor but one in use, which the setup's standard input takes in the
// new process, so that nothing reaping needs can be made at the start.
//   qt_reap_test ENOSYS|EPERM|EMFILE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/qt/qt_host.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

// From now on pidfd_open fails with `error` in this process and its children.
bool RefusePidfdOpen(unsigned error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  return syscall(SYS_pidfd_open, getpid(), 0) == -1 && errno == static_cast<int>(error);
}

class MediumHost : public host::qt::QtHost {
 public:
  explicit MediumHost(std::string directory) : directory_(std::move(directory)) {}
  std::string ProgramDirectory() override { return directory_; }

 private:
  std::string directory_;
};

bool WriteSetup(const QString& path, const QByteArray& script) {
  if (!QDir().mkpath(QFileInfo(path).path())) return false;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(script);
  file.close();
  return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int Children() {
  int count = 0;
  for (const QString& task :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
    if (children.open(QIODevice::ReadOnly)) count += int(children.readAll().split(' ').size()) - 1;
  }
  return count;
}

bool NoChildLeft() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Opens descriptors until no more can be opened, under a limit low enough
// to get there, then frees `spare` of them.
std::vector<int> UseUpDescriptors(int spare) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int descriptor = dup(STDIN_FILENO); descriptor >= 0; descriptor = dup(STDIN_FILENO)) {
    taken.push_back(descriptor);
  }
  for (; spare > 0 && !taken.empty(); --spare) {
    close(taken.back());
    taken.pop_back();
  }
  return taken;
}

int Fail(const char* what) {
  std::fprintf(stderr, "FAIL: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* refusal = argc > 1 ? argv[1] : "";
  const unsigned error = std::strcmp(refusal, "EPERM") == 0    ? EPERM
                         : std::strcmp(refusal, "EMFILE") == 0 ? EMFILE
                                                               : ENOSYS;
  if (!RefusePidfdOpen(error)) return Fail("the sandbox could not be set up");
  QCoreApplication application(argc, argv);
  QTemporaryDir medium;
  // One setup ends at once, the other when told to (or once the medium is
  // gone, should the test end early).
  const QString go = medium.filePath(QStringLiteral("go"));
  if (!WriteSetup(medium.filePath(QStringLiteral("Install/Orbalix20/setup.exe")), "#!/bin/sh\nexit 0\n") ||
      !WriteSetup(medium.filePath(QStringLiteral("Install/Quendra20/setup.exe")),
                  "#!/bin/sh\nwhile [ ! -e '" + go.toUtf8() + "' ] && [ -d '" + medium.path().toUtf8() +
                      "' ]; do sleep 0.05; done\n")) {
    return Fail("no medium");
  }
  MediumHost host(medium.path().toStdString());
  const std::vector<int> taken = error == EMFILE ? UseUpDescriptors(1) : std::vector<int>{};
  if (error == EMFILE && taken.empty()) return Fail("no descriptors to use up");
  for (int round = 0; round < 10; ++round) {
    for (const char* module : {"Orbalix20", "Quendra20"}) {
      const host::LaunchResult result =
          host.Launch(medium.path().toStdString() + "\\Install\\" + module + "\\setup.exe",
                      host::WindowMode::MaximizedFocus);
      if (!result.started()) return Fail(result.failure->description.c_str());
    }
  }
  for (const int descriptor : taken) close(descriptor);
  // The waiting ones keep running; the others are collected.
  const bool collected = QTest::qWaitFor([] { return Children() == 10; }, 10000);
  QFile(go).open(QIODevice::WriteOnly);  // they end either way
  if (!collected) return Fail("ended setups left behind");
  if (!QTest::qWaitFor(NoChildLeft, 10000)) return Fail("setups left as zombies");
  std::printf("PASS (%s)\n", refusal);
  return 0;
}
