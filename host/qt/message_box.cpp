#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "host/qt/qt_host.h"
#include "host/qt/wrapped_text.h"

namespace host::qt {
namespace {

// The box's own label wraps only between words, so a long path would run
// off its edge. The text is shown in its place by a widget that wraps
// anywhere it must; the box's text itself stays as it is.
void ShowWrapped(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  const int at = grid && label ? grid->indexOf(label) : -1;
  if (at < 0) return;  // laid out otherwise: the box shows its own label
  int row = 0;
  int column = 0;
  int rows = 0;
  int columns = 0;
  grid->getItemPosition(at, &row, &column, &rows, &columns);
  auto* wrapped = new WrappedText(box.text(), &box);
  wrapped->setObjectName(QStringLiteral("instalar_box_text"));
  label->hide();
  grid->addWidget(wrapped, row, column, rows, columns);
}

}  // namespace

Answer QtHost::ShowMessage(const std::string& text, const std::string& title, Icon, Buttons buttons) {
  // The stop icon is the only one the launcher uses.
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString(), QMessageBox::NoButton,
                  window_);
  // Plain text always: the text names paths from the medium, and Qt would
  // otherwise guess that a path with "<" in it is markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  ShowWrapped(box);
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
