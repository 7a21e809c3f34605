#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>

#include "host/qt/accessibility.h"
#include "host/qt/keys.h"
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

// A key held down when the box opens (the Enter that chose the entry) goes
// on repeating into it, and each repeat would press its default button.
// The box takes a key's repeats only after a press of that key of its own.
class HeldKeys : public QObject {
 public:
  explicit HeldKeys(QMessageBox& box) : box_(box) { QCoreApplication::instance()->installEventFilter(this); }
  ~HeldKeys() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool press = event->type() == QEvent::KeyPress;
    if (!press && event->type() != QEvent::KeyRelease) return false;
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != &box_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!press) {
      repeats_.Released(*key);
      return false;
    }
    if (!repeats_.Repeats(*key)) {
      pressed_.insert(key->key());
      return false;
    }
    return !pressed_.contains(key->key());
  }

 private:
  QMessageBox& box_;
  KeyRepeats repeats_;
  QSet<int> pressed_;  // keys first pressed while the box was open
};

// The window's entries are unavailable while the box is open.
class EntriesUnavailable {
 public:
  explicit EntriesUnavailable(QWidget* window) : window_(window) { SetEntriesAvailable(window_, false); }
  ~EntriesUnavailable() { SetEntriesAvailable(window_, true); }
  EntriesUnavailable(const EntriesUnavailable&) = delete;
  EntriesUnavailable& operator=(const EntriesUnavailable&) = delete;

 private:
  QPointer<QWidget> window_;
};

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
  {
    const EntriesUnavailable unavailable(window_);
    HeldKeys held(box);
    ++boxes_running_;
    box.exec();
    --boxes_running_;
  }
  // After the caller is done with the answer.
  if (boxes_running_ == 0 && !held_input_.empty() && window_) {
    const auto deliver = [this] { DeliverHeld(); };
    QMetaObject::invokeMethod(window_, deliver, Qt::QueuedConnection);
  }
  if (buttons == Buttons::Ok) return Answer::Ok;
  return box.clickedButton() == retry ? Answer::Retry : Answer::Cancel;
}

}  // namespace host::qt
