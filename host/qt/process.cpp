#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdlib>

#include "host/posix/posix.h"
#include "host/qt/qt_host.h"

namespace host::qt {
namespace {

// Collects a setup's exit status when it ends, on the event loop, so that
// no zombie is left while the launcher stays open: no thread, no timer.
void ReapWhenEnded(pid_t setup) {
  const int ended = posix::ExitDescriptor(setup);
  if (ended < 0) return;  // an old kernel: the zombie goes when the launcher does
  auto* notifier = new QSocketNotifier(ended, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, ended, setup] {
    posix::Reap(setup);
    notifier->setEnabled(false);
    close(ended);
    notifier->deleteLater();
  });
}

}  // namespace

std::string QtHost::ProgramDirectory() { return posix::ProgramDirectory(); }

LaunchResult QtHost::Launch(const std::string& path, WindowMode) {
  // How another program's window opens is up to it and the window manager.
  LaunchResult result = posix::Launch(path);
  if (result.started()) ReapWhenEnded(static_cast<pid_t>(result.task));
  return result;
}

void QtHost::EndProgram() {
  // At once: no further events, no closing of windows one by one. The setup
  // programs are in sessions of their own and keep running.
  std::_Exit(0);
}

}  // namespace host::qt
