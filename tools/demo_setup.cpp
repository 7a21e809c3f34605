// A stand-in setup program for trying the launcher out: a small window that
// names the module whose folder it was started from.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

// The module a setup folder on the medium belongs to; an unknown folder
// stands for itself.
QString ModuleOf(const std::string& folder) {
  static const std::array<std::pair<const char*, const char*>, 4> kModules = {{
      {"Orbalix20", "Orbalix"},
      {"Quendra20", "Quendra"},
      {"Velsari20", "Velsari"},
      {"Setup", "Solo Librerias"},
  }};
  for (const auto& [name, module] : kModules) {
    if (folder == name) return QString::fromUtf8(module);
  }
  return QString::fromStdString(folder);
}

// The name of the folder holding this executable, from the kernel rather
// than argv[0], which the starting program may set to anything.
std::string OwnFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().filename().string();
}

}  // namespace

int main(int, char**) {
  // The command line is not ours to read, and Qt may not read it either.
  int argc = 1;
  char name[] = "demo_setup";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

  const QString module = ModuleOf(OwnFolder());
  QWidget window;
  window.setWindowTitle(QStringLiteral("Instalación de %1").arg(module));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Programa de instalación de %1").arg(module)));
  auto* close = new QPushButton(QStringLiteral("Cerrar"));
  QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
  layout->addWidget(close, 0, Qt::AlignRight);
  window.resize(320, 120);
  window.move(0, 0);
  window.show();
  return QApplication::exec();
}
