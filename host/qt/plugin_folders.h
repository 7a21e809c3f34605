// Keeps Qt to its own plugin folder. By default Qt also loads plugins (and
// reads a qt.conf) from the program's folder, which is the medium, or from
// the working directory where the program's path is not valid UTF-8.
#pragma once

#include <QByteArray>

namespace host::qt {

// Create one before the application object, with the same arguments, and
// call Settle once the application object exists.
class PluginFolders {
 public:
  PluginFolders(int& argc, char** argv);
  void Settle();

 private:
  bool had_plugin_path_ = false;
  QByteArray plugin_path_;
};

}  // namespace host::qt
