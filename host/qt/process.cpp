#include <cstdlib>

#include "host/posix/posix.h"
#include "host/qt/qt_host.h"

namespace host::qt {

std::string QtHost::ProgramDirectory() { return posix::ProgramDirectory(); }

LaunchResult QtHost::Launch(const std::string& path, WindowMode) {
  // How another program's window opens is up to it and the window manager.
  return posix::Launch(path);
}

void QtHost::EndProgram() {
  // At once: no further events, no closing of windows one by one. The setup
  // programs are in sessions of their own and keep running.
  std::_Exit(0);
}

}  // namespace host::qt
