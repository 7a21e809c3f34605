#include <QMessageBox>
#include <QPushButton>

#include "host/qt/qt_host.h"

namespace host::qt {

Answer QtHost::ShowMessage(const std::string& text, const std::string& title, Icon, Buttons buttons) {
  // The stop icon is the only one the launcher uses.
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString(), QMessageBox::NoButton,
                  window_);
  // Plain text always: the text names paths from the medium, and Qt would
  // otherwise guess that a path with "<" in it is markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  QPushButton* retry = nullptr;
  if (buttons == Buttons::RetryCancel) {
    retry = box.addButton(QStringLiteral("Reintentar"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
  } else {
    QPushButton* ok = box.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  }
  box.exec();
  if (buttons == Buttons::Ok) return Answer::Ok;
  return box.clickedButton() == retry ? Answer::Retry : Answer::Cancel;
}

}  // namespace host::qt
