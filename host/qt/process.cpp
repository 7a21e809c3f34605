#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/posix/posix.h"
#include "host/qt/qt_host.h"

namespace host::qt {
namespace {

// Where the kernel gives no descriptor for a child: the setups still to be
// reaped, looked at whenever SIGCHLD says some child ended.
std::vector<pid_t> unreaped;

void ReapEnded() {
  posix::DrainChildEnded();
  std::erase_if(unreaped, [](pid_t setup) { return posix::Reap(setup); });
}

// The signal's pipe and its notifier, made once. They are made before the
// first start: a start that finds no descriptor free (and so gets no pidfd)
// must still be reaped, and the pipe takes two.
bool WatchChildSignal() {
  static QSocketNotifier* notifier = nullptr;
  if (notifier == nullptr) {
    const int ended = posix::ChildEndedDescriptor();
    if (ended < 0) return false;
    notifier = new QSocketNotifier(ended, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, ReapEnded);
  }
  return true;
}

void ReapOnChildSignal(pid_t setup) {
  if (!WatchChildSignal()) return;  // the zombie goes when the launcher does
  unreaped.push_back(setup);
  // It may have ended before the signal was watched.
  ReapEnded();
}

// Collects a setup's exit status when it ends, on the event loop, so that
// no zombie is left while the launcher stays open: no thread, no timer.
void ReapWhenEnded(pid_t setup) {
  const int ended = posix::ExitDescriptor(setup);
  if (ended < 0) return ReapOnChildSignal(setup);
  auto* notifier = new QSocketNotifier(ended, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, ended, setup] {
    posix::Reap(setup);
    notifier->setEnabled(false);
    close(ended);
    notifier->deleteLater();
  });
}

}  // namespace

void QtHost::PrepareReaping() { WatchChildSignal(); }

std::string QtHost::ProgramDirectory() {
  if (!program_directory_) program_directory_ = posix::ProgramDirectory();
  return *program_directory_;
}

LaunchResult QtHost::Launch(const std::string& path, WindowMode) {
  // How another program's window opens is up to it and the window manager.
  PrepareReaping();
  LaunchResult result = posix::Launch(path, ProgramDirectory());
  if (result.started()) ReapWhenEnded(static_cast<pid_t>(result.task));
  return result;
}

void QtHost::EndProgram() {
  // At once: no further events, no closing of windows one by one. The setup
  // programs are in sessions of their own and keep running.
  std::_Exit(0);
}

}  // namespace host::qt
