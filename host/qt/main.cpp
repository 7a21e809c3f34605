// The Linux launcher's entry point.
#include <QApplication>

#include "host/qt/plugin_folders.h"
#include "host/qt/qt_host.h"
#include "window/for_sep.h"

int main(int, char**) {
  // The launcher reads no command line, and neither may Qt: options such as
  // -style or -platform would otherwise change how it runs.
  int argc = 1;
  char name[] = "instalar";
  char* argv[] = {name, nullptr};
  // Plugins come from Qt's own folder only, never from the medium.
  host::qt::PluginFolders plugins(argc, argv);
  QApplication application(argc, argv);
  plugins.Settle();
  host::qt::QtHost host;
  ForSep window(host);
  return window.Run();
}
