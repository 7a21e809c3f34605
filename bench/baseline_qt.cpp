// The Qt baseline: the least a Qt 6 Widgets program does to show a window
// of the launcher's size, colour and title.
//
//   baseline_qt [--label] [PROGRAM]
//
// With --label the window also shows one line of text in a QLabel, in the
// default font: the least a Qt window that shows text does. Given a
// program, it starts that program with posix_spawn whenever the window is
// clicked: the floor for a Qt program's click-to-start.
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <string>

extern char** environ;

namespace {

class Window : public QWidget {
 public:
  explicit Window(std::string program) : program_(std::move(program)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || program_.empty()) return;
    pid_t pid = 0;
    char* argv[] = {program_.data(), nullptr};
    posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, environ);
  }

 private:
  std::string program_;
};

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  const bool label = argc > next && std::strcmp(argv[next], "--label") == 0;
  if (label) ++next;
  std::string program = argc > next ? argv[next] : "";
  signal(SIGCHLD, SIG_IGN);  // the programs it starts are reaped by the system
  // Like the launcher, it hands Qt no command line.
  int qt_argc = 1;
  char name[] = "baseline_qt";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);
  Window window(std::move(program));
  window.setWindowTitle(QString::fromUtf8("Instalaci\u00f3n"));
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 128));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  window.resize(360, 341);
  if (label) {
    auto* text = new QLabel(QString::fromUtf8("Haga clic en el m\u00f3dulo que desea instalar"), &window);
    text->move(16, 104);
    text->adjustSize();
  }
  window.show();
  return QApplication::exec();
}
