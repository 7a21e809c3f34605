#include "host/qt/plugin_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

namespace host::qt {
namespace {

QString OwnPlugins() { return QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath(); }

}  // namespace

PluginFolders::PluginFolders(int& argc, char** argv)
    : had_plugin_path_(qEnvironmentVariableIsSet("QT_PLUGIN_PATH")), plugin_path_(qgetenv("QT_PLUGIN_PATH")) {
  // The folders Qt adds of its own accord are only known once an
  // application object exists, and the GUI application loads its first
  // plugins while it is being made. So a plain core application, which
  // loads none, tells them first.
  const QString own = OwnPlugins();
  QStringList others;
  {
    QCoreApplication probe(argc, argv);
    for (const QString& folder : QCoreApplication::libraryPaths()) {
      if (folder != own) others << folder;
    }
  }
  // Qt drops from its list any folder that was in it before the
  // application object and that the program removed, and the folders of
  // QT_PLUGIN_PATH are in it before; so they are named there for the time
  // it takes to make the application object.
  qputenv("QT_PLUGIN_PATH", others.join(QDir::listSeparator()).toLocal8Bit());
  QCoreApplication::setLibraryPaths({own});
}

void PluginFolders::Settle() {
  // The setups started later get the environment the launcher was given.
  if (had_plugin_path_) {
    qputenv("QT_PLUGIN_PATH", plugin_path_);
  } else {
    qunsetenv("QT_PLUGIN_PATH");
  }
  QCoreApplication::setLibraryPaths({OwnPlugins()});
}

}  // namespace host::qt
