// The Qt host realizing the launcher's window, on the offscreen platform:
// the widgets against the design, events routed to the handlers, the
// highlight, the pointer during a choice, the real message boxes and what
// the window looks like rendered.
#include <sys/wait.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "host/failure.h"
#include "host/qt/controls.h"
#include "host/qt/qt_host.h"
#include "launch/launch.h"
#include "tests/qt_wait.h"
#include "window/design.h"
#include "window/for_sep.h"

namespace {

using design::Find;
using host::ControlId;

QColor ToQColor(host::Colour colour) { return QColor(colour.red, colour.green, colour.blue); }

// The real Qt host, with launches and the end of the program recorded
// instead of carried out unless a test asks for the real ones.
class TestHost : public host::qt::QtHost {
 public:
  std::string ProgramDirectory() override { return program_directory; }
  host::LaunchResult Launch(const std::string& path, host::WindowMode mode) override {
    cursor_at_launch.push_back(window()->cursor().shape());
    if (real_launch) return QtHost::Launch(path, mode);
    launches.push_back(path);
    if (failing_launches > 0) {
      --failing_launches;
      return host::LaunchResult::Failed({host::failure::kPermissionDenied, "Permiso denegado"});
    }
    return host::LaunchResult::Started(1);
  }
  void EndProgram() override { ended = true; }

  std::string program_directory = "C:\\Medio";
  bool real_launch = false;
  int failing_launches = 0;  // the next ones fail, with a Retry box
  std::vector<std::string> launches;
  std::vector<Qt::CursorShape> cursor_at_launch;
  bool ended = false;
};

// `held` are the buttons down during a move.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at = {2, 2}, Qt::MouseButtons held = {}) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  const Qt::MouseButtons buttons = press ? Qt::LeftButton : type == QEvent::MouseMove ? held : Qt::NoButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

void Click(QWidget* widget) {
  SendMouse(widget, QEvent::MouseButtonPress);
  SendMouse(widget, QEvent::MouseButtonRelease);
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
 public:
  QHash<QObject*, int> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched];
    return false;
  }
};

// The modal box that shows next: its title, text, icon and buttons, then
// the button named `press` is clicked.
struct SeenBox {
  QString title;
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QStringList read;  // what a screen reader reads as its text: its shown labels
};

// The texts of the static texts shown under `object`, as assistive
// technology finds them.
QStringList ShownTexts(QAccessibleInterface* object) {
  QStringList texts;
  for (int index = 0; index < object->childCount(); ++index) {
    QAccessibleInterface* child = object->child(index);
    if (!child || child->state().invisible) continue;
    if (child->role() == QAccessible::StaticText) texts << child->text(QAccessible::Name);
    texts << ShownTexts(child);
  }
  return texts;
}

void AnswerNextBox(SeenBox* seen, const QString& press) {
  QTimer::singleShot(0, [seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->format = box->textFormat();
    seen->icon = box->icon();
    seen->read = ShownTexts(QAccessible::queryAccessibleInterface(box));
    for (QAbstractButton* button : box->buttons()) {
      seen->buttons << button->text();
      if (button->text() == press) button->click();
    }
  });
}

// Presses keys as a user types them: "Down", "Shift+Tab", "Ctrl+Down", each
// to the widget that has the keyboard focus, as the system delivers them.
// "Return*3" holds the key for two auto-repeats: the system then sends
// release and press again, both marked as auto-repeated, then the release.
// "Return~3" is the same as Qt delivers it on X when it has not seen the
// repeat's press yet: the pairs unmarked, each with one time stamp.
bool TypeKeys(const QString& keys) {
  static const QMap<QString, Qt::Key> names = {
      {"Up", Qt::Key_Up},       {"Down", Qt::Key_Down},   {"Left", Qt::Key_Left},
      {"Right", Qt::Key_Right}, {"Tab", Qt::Key_Tab},     {"Return", Qt::Key_Return},
      {"Enter", Qt::Key_Enter}, {"Space", Qt::Key_Space}, {"Escape", Qt::Key_Escape},
  };
  for (const QString& stroke : keys.split(' ', Qt::SkipEmptyParts)) {
    Qt::KeyboardModifiers modifiers;
    QString name = stroke;
    if (name.startsWith("Shift+")) modifiers |= Qt::ShiftModifier;
    if (name.startsWith("Ctrl+")) modifiers |= Qt::ControlModifier;
    name = name.section('+', -1);
    const bool marked = !name.contains('~');
    const QString held = marked ? "*" : "~";
    const int presses = name.contains(held) ? name.section(held, 1).toInt() : 1;
    name = name.section(held, 0, 0);
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !names.contains(name)) return false;
    // Shift+Tab arrives as Backtab, as on a real keyboard.
    const Qt::Key key =
        name == "Tab" && modifiers.testFlag(Qt::ShiftModifier) ? Qt::Key_Backtab : names[name];
    if (presses == 1) {
      QTest::keyClick(focus, key, modifiers);
      continue;
    }
    quint64 time = 1000;
    const auto send = [&](QEvent::Type type, bool repeat) {
      QKeyEvent event(type, key, modifiers, QString(), repeat && marked);
      event.setTimestamp(time);
      QApplication::sendEvent(QApplication::focusWidget(), &event);
    };
    send(QEvent::KeyPress, false);
    for (int repeat = 1; repeat < presses; ++repeat) {
      time += 33;
      send(QEvent::KeyRelease, true);
      send(QEvent::KeyPress, true);
    }
    time += 33;
    send(QEvent::KeyRelease, false);
  }
  return true;
}

}  // namespace

class QtWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TestHost> host_;
  std::unique_ptr<ForSep> form_;

  QWidget* Widget(std::string_view name, int index = -1) const { return host_->control(Find(name, index)); }
  QColor TextColour(int entry) const {
    return Widget("LabIns", entry)->palette().color(QPalette::WindowText);
  }
  bool Highlighted(int entry) const {
    auto* bullet = static_cast<host::qt::PictureWidget*>(Widget("ImgIns", entry));
    auto* arrow = static_cast<host::qt::PictureWidget*>(Widget("ImgAct"));
    auto* ball = static_cast<host::qt::PictureWidget*>(Widget("ImgIna"));
    // By their pixels: a bullet that was never highlighted shows the
    // picture it was made with, not a copy of the held one.
    const QImage shown = bullet->picture().toImage();
    const bool arrow_shown = shown == arrow->picture().toImage();
    const bool ball_shown = shown == ball->picture().toImage();
    const bool green = TextColour(entry) == ToQColor(design::kGreen);
    const bool grey = TextColour(entry) == ToQColor(design::kLightGrey);
    if (arrow_shown && green) return true;
    if (ball_shown && grey) return false;
    qWarning("entry %d is neither normal nor highlighted", entry);
    return false;
  }
  void ExpectOnlyHighlighted(int entry) const {
    for (int other = 0; other < design::kEntries; ++other) {
      QCOMPARE(Highlighted(other), other == entry);
    }
  }

 private slots:
  void init() {
    host_ = std::make_unique<TestHost>();
    form_ = std::make_unique<ForSep>(*host_);
    host_->Realize(design::kForSep, *form_);
    host_->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(host_->window()));
  }
  void cleanup() {
    form_.reset();
    host_.reset();
  }

  void windowAttributes() {
    QWidget* window = host_->window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Instalación"));
    QCOMPARE(window->size(), QSize(360, 341));
    QCOMPARE(window->palette().color(QPalette::Window), ToQColor(design::kNavy));
    QVERIFY(!window->windowIcon().isNull());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Load ran before the window showed.
    QCOMPARE(form_->RutaIns, std::string("C:\\Medio\\"));
    QCOMPARE(form_->ComIns, std::string("C:\\Medio\\"));
  }

  void controlsFollowTheDesign() {
    for (ControlId id = 0; id < design::kControls.size(); ++id) {
      const host::Control& control = design::kControls[id];
      QWidget* widget = host_->control(id);
      const QByteArray what = widget->objectName().toUtf8();
      QVERIFY2(widget->isVisibleTo(host_->window()) == control.visible, what);
      QCOMPARE(widget->pos(), QPoint(control.left, control.top));
      if (control.kind == host::ControlKind::Picture || control.kind == host::ControlKind::Rectangle) {
        QCOMPARE(widget->size(), QSize(control.width, control.height));
      }
      // The hand is the embedded pointer, its fingertip the hot spot.
      QCOMPARE(widget->cursor().shape() == Qt::BitmapCursor, control.hand_pointer);
      if (control.hand_pointer) QCOMPARE(widget->cursor().hotSpot(), QPoint(12, 1));
      QCOMPARE(widget->toolTip().isEmpty(), control.tooltip.empty());
      auto* label = qobject_cast<QLabel*>(widget);
      QCOMPARE(label != nullptr, control.kind == host::ControlKind::Label);
      if (!label) continue;
      QCOMPARE(label->textFormat(), Qt::PlainText);
      QCOMPARE(label->text().toStdString(), std::string(control.text));
      QCOMPARE(label->palette().color(QPalette::WindowText), ToQColor(control.colour));
      QCOMPARE(label->size(), label->sizeHint());  // sized to its text
      const host::Font& font = control.font.family.empty() ? design::kWindowFont : control.font;
      const QFontInfo info(label->font());
      QVERIFY2(info.bold() == font.bold, what);
      QCOMPARE(label->font().pointSizeF(), font.points);
    }
  }

  void textUsesTahomaMetrics() {
    // Where the host has Tahoma or its metric twin, text takes the room the
    // layout was drawn for.
    if (!QFontInfo(Widget("LabIns", 4)->font()).family().contains(QStringLiteral("Tahoma"))) {
      QSKIP("no Tahoma on this host");
    }
    for (const char* name : {"Label4", "Label5"}) {
      const host::Control& control = design::kControls[Find(name)];
      QVERIFY2(std::abs(Widget(name)->width() - control.width) <= 8, name);
    }
    QCOMPARE(Widget("LabIns", 4)->width(), 37);
  }

  void stackingFollowsTheDesign() {
    // Earlier in the design means in front.
    const QObjectList stack = host_->window()->children();
    for (ControlId front = 0; front + 1 < design::kControls.size(); ++front) {
      QVERIFY2(stack.indexOf(host_->control(front)) > stack.indexOf(host_->control(front + 1)),
               host_->control(front)->objectName().toUtf8());
    }
    // Where they overlap, the front one is found under the pointer.
    QCOMPARE(host_->window()->childAt(30, 81), Widget("Label1"));   // Image1's last 3 rows
    QCOMPARE(host_->window()->childAt(100, 40), Widget("Image1"));  // over the band
    QCOMPARE(host_->window()->childAt(4, 40), Widget("Shape1"));
  }

  void clicks_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("launched");
    const char* setups[] = {"Orbalix20", "Quendra20", "Velsari20", "Setup"};
    for (int entry = 0; entry < design::kEntries; ++entry) {
      const QString path =
          entry < 4 ? QStringLiteral("C:\\Medio\\Install\\%1\\setup.exe").arg(setups[entry]) : QString();
      for (const char* control : {"LabIns", "ImgIns"}) {
        QTest::addRow("%s %d", control, entry) << entry << control << path;
      }
    }
  }
  void clicks() {
    QFETCH(int, entry);
    QFETCH(QString, control);
    QFETCH(QString, launched);
    Click(Widget(control.toStdString(), entry));
    if (launched.isEmpty()) {
      QVERIFY(host_->ended);
      QVERIFY(host_->launches.empty());
    } else {
      QCOMPARE(host_->launches, std::vector<std::string>{launched.toStdString()});
      QVERIFY(!host_->ended);
    }
    // Busy while the setup starts, default again afterwards.
    if (!launched.isEmpty()) QCOMPARE(host_->cursor_at_launch, std::vector<Qt::CursorShape>{Qt::WaitCursor});
    QCOMPARE(host_->window()->cursor().shape(), Qt::ArrowCursor);
  }

  // Qt reports the second press of a quick pair on one spot (within the
  // system's double-click time and distance) as a double click; slower
  // presses come as presses. Each step is "press", "double" or "release"
  // on a control.
  void doubleClicks_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("launches");
    QTest::addRow("double click on a text")
        << QStringList{"press LabIns 2", "release LabIns 2", "double LabIns 2", "release LabIns 2"} << 1;
    QTest::addRow("double click on a bullet")
        << QStringList{"press ImgIns 1", "release ImgIns 1", "double ImgIns 1", "release ImgIns 1"} << 1;
    QTest::addRow("two slower clicks")
        << QStringList{"press LabIns 2", "release LabIns 2", "press LabIns 2", "release LabIns 2"} << 2;
    QTest::addRow("double click, then a slower click")
        << QStringList{"press LabIns 0",   "release LabIns 0", "double LabIns 0",
                       "release LabIns 0", "press LabIns 0",   "release LabIns 0"}
        << 2;
    QTest::addRow("second press on another control")
        << QStringList{"press ImgIns 3", "release ImgIns 3", "double LabIns 3", "release LabIns 3"} << 2;
  }
  void doubleClicks() {
    QFETCH(QStringList, steps);
    QFETCH(int, launches);
    for (const QString& step : steps) {
      const QStringList parts = step.split(' ');
      QWidget* widget = Widget(parts[1].toStdString(), parts[2].toInt());
      const QEvent::Type type = parts[0] == "press"    ? QEvent::MouseButtonPress
                                : parts[0] == "double" ? QEvent::MouseButtonDblClick
                                                       : QEvent::MouseButtonRelease;
      SendMouse(widget, type);
    }
    QCOMPARE(host_->launches.size(), std::size_t(launches));
  }

  // With a button held, Qt sends the moves to the widget that was pressed
  // (or to the window, pressed between controls); the highlight follows
  // the pointer all the same, and a release elsewhere is no click.
  void highlightFollowsThePointerWithAButtonHeld_data() {
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<int>("index");
    QTest::addRow("on a text") << "LabIns" << 0;
    QTest::addRow("on a bullet") << "ImgIns" << 1;
    QTest::addRow("on the logo") << "Image1" << -1;
    QTest::addRow("between the controls") << "" << -1;
  }
  void highlightFollowsThePointerWithAButtonHeld() {
    QFETCH(QString, pressed);
    QFETCH(int, index);
    QWidget* grabber = pressed.isEmpty() ? host_->window() : Widget(pressed.toStdString(), index);
    const QPoint start = pressed.isEmpty() ? QPoint(5, 330) : QPoint(2, 2);
    SendMouse(grabber, QEvent::MouseButtonPress, start);
    for (int entry : {3, 4, 2}) {
      const QPoint over = Widget("LabIns", entry)->geometry().topLeft() + QPoint(3, 3);
      SendMouse(grabber, QEvent::MouseMove, grabber->mapFrom(host_->window(), over), Qt::LeftButton);
      ExpectOnlyHighlighted(entry);
    }
    // Over a bullet or off the entries, nothing changes.
    SendMouse(grabber, QEvent::MouseMove, grabber->mapFrom(host_->window(), Widget("ImgIns", 0)->pos()),
              Qt::LeftButton);
    SendMouse(grabber, QEvent::MouseMove, grabber->mapFrom(host_->window(), QPoint(-20, -20)),
              Qt::LeftButton);
    ExpectOnlyHighlighted(2);
    SendMouse(grabber, QEvent::MouseButtonRelease,
              grabber->mapFrom(host_->window(), Widget("LabIns", 2)->geometry().center()));
    QVERIFY(host_->launches.empty());
    QVERIFY(!host_->ended);
  }

  // A move paints what it changed once, after the handler: not once per
  // step, and not while the handler runs.
  void aMovePaintsOnce_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addRow("to another entry") << 1 << 3;
    QTest::addRow("within the same entry") << 3 << 3;
  }
  void aMovePaintsOnce() {
    QFETCH(int, from);
    QFETCH(int, to);
    PaintCounter counter;
    for (int entry = 0; entry < design::kEntries; ++entry) {
      for (const char* name : {"LabIns", "ImgIns"}) Widget(name, entry)->installEventFilter(&counter);
    }
    SendMouse(Widget("LabIns", from), QEvent::MouseMove);
    WAIT_VERIFY(counter.paints.contains(Widget("LabIns", from)));
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    counter.paints.clear();

    SendMouse(Widget("LabIns", to), QEvent::MouseMove);
    QVERIFY2(counter.paints.empty(), "painted while the handler ran");
    WAIT_VERIFY(counter.paints.contains(Widget("LabIns", to)));
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    for (int entry = 0; entry < design::kEntries; ++entry) {
      const int expected = entry == from || entry == to ? 1 : 0;
      for (const char* name : {"LabIns", "ImgIns"}) {
        QWidget* widget = Widget(name, entry);
        QVERIFY2(counter.paints.value(widget) == expected, widget->objectName().toUtf8());
      }
    }
    ExpectOnlyHighlighted(to);
  }

  void clickNeedsPressAndReleaseOnTheSameControl() {
    SendMouse(Widget("LabIns", 0), QEvent::MouseButtonPress);
    SendMouse(Widget("LabIns", 1), QEvent::MouseButtonRelease);
    SendMouse(Widget("LabIns", 2), QEvent::MouseButtonPress);
    SendMouse(Widget("LabIns", 2), QEvent::MouseButtonRelease, {-5, -5});  // released outside
    Click(Widget("Label1"));
    Click(Widget("Image2"));
    QVERIFY(host_->launches.empty());
    QVERIFY(!host_->ended);
  }

  void highlightFollowsThePointer() {
    ExpectOnlyHighlighted(-1);  // nothing highlighted when the window first shows
    SendMouse(Widget("LabIns", 3), QEvent::MouseMove);
    ExpectOnlyHighlighted(3);
    QCOMPARE(form_->IdxAct, 3);

    SendMouse(Widget("LabIns", 2), QEvent::MouseMove);
    SendMouse(host_->window(), QEvent::MouseMove, {5, 330});  // off the entries
    SendMouse(Widget("ImgIns", 0), QEvent::MouseMove);        // over a bullet
    ExpectOnlyHighlighted(2);

    SendMouse(Widget("LabIns", 1), QEvent::MouseMove);
    for (int entry : {2, 3, 4, 4}) SendMouse(Widget("LabIns", entry), QEvent::MouseMove);
    ExpectOnlyHighlighted(4);
    QCOMPARE(form_->IdxAct, 4);
  }

  // The pointer over an entry before it moves, as when the window opens
  // under it or a box closes over it: Qt sends an enter event, and the
  // entry is highlighted, the keys going on from there. Over a bullet it
  // changes nothing, as a move does not.
  void highlightOnEnter_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("highlighted");
    QTest::newRow("an entry's text") << "LabIns" << 3 << 3;
    QTest::newRow("the last entry's text") << "LabIns" << 4 << 4;
    QTest::newRow("a bullet") << "ImgIns" << 2 << -1;
  }
  void highlightOnEnter() {
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(int, highlighted);
    QWidget* widget = Widget(name.toStdString(), index);
    QEnterEvent enter(QPointF(3, 3), widget->mapTo(host_->window(), QPointF(3, 3)),
                      widget->mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(host_->window(), &enter);  // the window is entered too, and changes nothing
    QApplication::sendEvent(widget, &enter);
    ExpectOnlyHighlighted(highlighted);
    if (highlighted >= 0) QCOMPARE(QApplication::focusWidget(), widget);
  }

  void clickOnABulletHighlightsNothing() {
    Click(Widget("ImgIns", 0));
    QCOMPARE(host_->launches.size(), std::size_t(1));
    ExpectOnlyHighlighted(-1);
  }

  void missingSetupBoxIsExactAndPlain() {
    QTemporaryDir temp;
    // A medium folder whose name would be markup if the box guessed formats.
    const QString medium = temp.path() + QStringLiteral("/<b>Medio & Co");
    QVERIFY(QDir().mkpath(medium));
    host_->program_directory = medium.toStdString();
    host_->real_launch = true;
    form_->Form_Load();

    SeenBox seen;
    AnswerNextBox(&seen, QStringLiteral("Aceptar"));
    Click(Widget("LabIns", 1));
    QCOMPARE(seen.title, QStringLiteral("Error No. 53"));
    QCOMPARE(seen.text, QStringLiteral("El archivo:[ %1\\Install\\Quendra20\\setup.exe ] No esta en este "
                                       "directorio o No existe\nAsegurese que el SETUP este en el directorio "
                                       "e intente de nuevo!")
                            .arg(medium));
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.read, QStringList{seen.text});
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("Aceptar")});
    QCOMPARE(host_->window()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(host_->window()->isVisible());
  }

  // A very long path has no space to wrap at; the box still shows all of
  // it, wrapped, within the screen, and its text is exact.
  void longPathBoxIsShownWhole() {
    QString medium = QStringLiteral("/media");
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    while (medium.size() < 3000) {
      medium += QLatin1Char('/');
      for (int at = 0; at < 200; ++at) medium += letters[(medium.size() + at) % letters.size()];
    }
    host_->program_directory = medium.toStdString();
    host_->real_launch = true;
    form_->Form_Load();
    const QString expected = QStringLiteral(
                                 "El archivo:[ %1\\Install\\Velsari20\\setup.exe ] No esta en este "
                                 "directorio o No existe\nAsegurese que el SETUP este en el directorio "
                                 "e intente de nuevo!")
                                 .arg(medium);
    QString text;
    QRect box_frame;
    QRect screen;
    QList<QRect> shown;  // where the text is shown, in the box
    int room = 0;        // the area it needs at least, in lines of its font
    int lines = 0;       // the lines it has room for
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      text = box->text();
      box_frame = box->frameGeometry();
      screen = box->screen()->availableGeometry();
      for (QWidget* child : box->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(child);
        const QString showing = label ? label->text() : child->accessibleName();
        if (!child->isVisible() || showing != expected) continue;
        shown << QRect(child->mapTo(box, QPoint(0, 0)), child->size());
        const QFontMetrics metrics(child->font());
        room = metrics.horizontalAdvance(medium) / child->width() + 1;
        lines = child->height() / metrics.lineSpacing();
      }
      box->buttons().first()->click();
    });
    Click(Widget("LabIns", 2));
    QCOMPARE(text, expected);
    QVERIFY2(screen.contains(box_frame), "the box runs off the screen");
    QCOMPARE(shown.size(), 1);
    QVERIFY(QRect(QPoint(0, 0), box_frame.size()).contains(shown[0]));
    QVERIFY2(lines >= room + 1,
             qPrintable(QStringLiteral("room for %1 lines, %2 needed").arg(lines).arg(room + 1)));
  }

  void otherFailuresOfferRetry() {
    QTemporaryDir temp;
    const QString setup = temp.path() + QStringLiteral("/Install/Setup/setup.exe");
    QVERIFY(QDir().mkpath(temp.path() + QStringLiteral("/Install/Setup")));
    QFile file(setup);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();  // not executable
    host_->program_directory = temp.path().toStdString();
    host_->real_launch = true;
    form_->Form_Load();

    SeenBox seen;
    AnswerNextBox(&seen, QStringLiteral("Cancelar"));
    Click(Widget("LabIns", 3));
    QCOMPARE(seen.title, QStringLiteral("Error No. %1").arg(host::failure::kPermissionDenied));
    QCOMPARE(seen.text, QStringLiteral("Se ha producido un error: \nPermiso denegado"));
    QCOMPARE(seen.read, QStringList{seen.text});
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, (QStringList{QStringLiteral("Reintentar"), QStringLiteral("Cancelar")}));
    QCOMPARE(host_->cursor_at_launch.size(), std::size_t(1));  // Cancel starts nothing more
  }

  void endedSetupsLeaveNoZombie() {
    QTemporaryDir temp;
    QVERIFY(QDir().mkpath(temp.path() + QStringLiteral("/Install/Velsari20")));
    QFile file(temp.path() + QStringLiteral("/Install/Velsari20/setup.exe"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    host_->program_directory = temp.path().toStdString();
    host_->real_launch = true;
    form_->Form_Load();
    for (int round = 0; round < 20; ++round) Click(Widget("LabIns", 2));
    // The setups end at once; the event loop collects each, with no child
    // left over, ended or running.
    const auto no_children = [] {
      siginfo_t info{};
      return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    };
    WAIT_VERIFY(no_children());
  }

  void rendersTheDesign() {
    SendMouse(Widget("LabIns", 3), QEvent::MouseMove);
    const QImage image = host_->window()->grab().toImage();
    QCOMPARE(image.size(), QSize(360, 341));
    QCOMPARE(image.pixelColor(2, 200), ToQColor(design::kNavy));
    QCOMPARE(image.pixelColor(4, 40), ToQColor(design::kBlack));  // the band beside the logo
    QCOMPARE(image.pixelColor(350, 100), ToQColor(design::kBlack));
    QCOMPARE(image.pixelColor(200, 272), ToQColor(design::kWhite));  // Line2 over Line1
    QCOMPARE(image.pixelColor(200, 273), ToQColor(design::kMidGrey));
    QCOMPARE(image.pixelColor(200, 271), ToQColor(design::kNavy));

    const auto count = [&image](QRect area, auto&& wanted) {
      int found = 0;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) found += wanted(image.pixelColor(x, y)) ? 1 : 0;
      }
      return found;
    };
    const auto green = [](QColor c) { return c == ToQColor(design::kGreen); };
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
    QVERIFY(count(Widget("LabIns", 3)->geometry(), green) > 20);
    QVERIFY(count(Widget("ImgIns", 3)->geometry(), red) > 20);
    QCOMPARE(count(Widget("LabIns", 2)->geometry(), green), 0);
    QCOMPARE(count(Widget("ImgIns", 2)->geometry(), red), 0);
  }

  // The keyboard alone: the window takes the keys when it opens, and each
  // sequence leaves one entry highlighted and starts what it chose.
  void keys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("highlighted");  // -1: none
    QTest::addColumn<QString>("chosen");   // a setup, "end" or nothing
    const QString setup = QStringLiteral("C:\\Medio\\Install\\%1\\setup.exe");
    QTest::newRow("down three times, enter") << "Down Down Down Return" << 2 << setup.arg("Velsari20");
    QTest::newRow("tab wraps to the first") << "Tab Tab Tab Tab Tab Tab Enter" << 0 << setup.arg("Orbalix20");
    QTest::newRow("shift tab wraps to salir") << "Shift+Tab Shift+Tab Space" << 4 << "end";
    QTest::newRow("each direction") << "Left Up Right Right Left Return" << 0 << setup.arg("Orbalix20");
    QTest::newRow("enter before a highlight") << "Return Space Enter" << -1 << "";
    QTest::newRow("keys with control are not ours") << "Ctrl+Down Ctrl+Tab" << -1 << "";
    QTest::newRow("other keys") << "Escape" << -1 << "";
    // Held down: Enter and Space choose once, the arrows go on moving.
    QTest::newRow("held enter") << "Down Return*5" << 0 << setup.arg("Orbalix20");
    QTest::newRow("held down") << "Down*3 Return" << 2 << setup.arg("Velsari20");
    QTest::newRow("held space") << "Down*2 Space*4" << 1 << setup.arg("Quendra20");
    QTest::newRow("held enter, repeats unmarked") << "Down Return~5" << 0 << setup.arg("Orbalix20");
    QTest::newRow("held down, repeats unmarked") << "Down~3 Return" << 2 << setup.arg("Velsari20");
  }
  void keys() {
    QFETCH(QString, keys);
    QFETCH(int, highlighted);
    QFETCH(QString, chosen);
    host_->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host_->window()));
    QCOMPARE(QApplication::focusWidget(), host_->window());  // not an entry nothing highlights
    QVERIFY(TypeKeys(keys));
    ExpectOnlyHighlighted(highlighted);
    if (highlighted >= 0) QCOMPARE(QApplication::focusWidget(), Widget("LabIns", highlighted));
    QCOMPARE(host_->ended, chosen == "end");
    const std::vector<std::string> launched =
        chosen.isEmpty() || chosen == "end" ? std::vector<std::string>{} : std::vector{chosen.toStdString()};
    QCOMPARE(host_->launches, launched);
    QCOMPARE(host_->window()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(host_->window()->isVisible());
  }

  void pointerAndKeysShareTheHighlight() {
    host_->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host_->window()));
    QVERIFY(TypeKeys("Down Down"));
    SendMouse(Widget("LabIns", 3), QEvent::MouseMove);
    ExpectOnlyHighlighted(3);
    QVERIFY(TypeKeys("Down"));
    ExpectOnlyHighlighted(4);
    SendMouse(Widget("LabIns", 1), QEvent::MouseMove);
    QVERIFY(TypeKeys("Up Return"));
    QCOMPARE(host_->launches, std::vector<std::string>{"C:\\Medio\\Install\\Orbalix20\\setup.exe"});
  }

  // What a screen reader reads through Qt's accessibility: the window, its
  // texts, logos and five buttons in reading order, nothing of the
  // bullets, lines or held pictures.
  void accessibleTree() {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(host_->window());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Instalación"));
    const QList<QPair<QAccessible::Role, QString>> expected = {
        {QAccessible::Graphic, "Logotipo de Orbalix 2000"},
        {QAccessible::StaticText, "ORBALIX"},
        {QAccessible::StaticText, "Versión 1.0.0"},
        {QAccessible::StaticText, "Haga clic en el módulo que desea instalar"},
        {QAccessible::Button, "Orbalix"},
        {QAccessible::Button, "Quendra"},
        {QAccessible::Button, "Velsari"},
        {QAccessible::Button, "Solo Librerias"},
        {QAccessible::Button, "Salir"},
        {QAccessible::Graphic, "Logotipo de Tarvendel"},
        {QAccessible::StaticText, "Tarvendel ® Orbalix 2000"},
        {QAccessible::StaticText, "Copyright © 2000 Tarvendel S.A."},
        {QAccessible::StaticText, "Todos los derechos reservados."},
    };
    QList<QPair<QAccessible::Role, QString>> seen;
    for (int index = 0; index < window->childCount(); ++index) {
      QAccessibleInterface* child = window->child(index);
      QVERIFY(child);
      seen.append({child->role(), child->text(QAccessible::Name)});
      QCOMPARE(child->parent(), window);
      QCOMPARE(window->indexOfChild(child), index);
      QVERIFY(!child->state().invisible);
      // Buttons can be pressed and take the focus; the rest is read only.
      const bool button = child->role() == QAccessible::Button;
      QCOMPARE(child->state().focusable, button);
      QCOMPARE(child->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
               button);
      QCOMPARE(child->rect(), static_cast<QWidget*>(child->object())
                                  ->geometry()
                                  .translated(host_->window()->mapToGlobal(QPoint(0, 0))));
    }
    QCOMPARE(seen, expected);
    // The maker's logo is described by its tooltip.
    QCOMPARE(window->child(9)->text(QAccessible::Description), host_->control(Find("Image2"))->toolTip());
    // The point of an entry's text is that entry's button; of a bullet, no child.
    const QPoint origin = host_->window()->mapToGlobal(QPoint(0, 0));
    QCOMPARE(window->childAt(origin.x() + 130, origin.y() + 180 + 5)->text(QAccessible::Name), "Velsari");
    QCOMPARE(window->childAt(origin.x() + 85, origin.y() + 180 + 5), nullptr);
  }

  // The highlight, by pointer or keys, is the accessible focus; pressing a
  // button chooses its entry. (The offscreen platform has no accessibility
  // bridge to send focus events through; the end-to-end test over AT-SPI
  // sees those.)
  void accessibleFocusAndPress() {
    host_->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host_->window()));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(host_->window());
    SendMouse(Widget("LabIns", 3), QEvent::MouseMove);
    QCOMPARE(window->focusChild()->text(QAccessible::Name), QStringLiteral("Solo Librerias"));
    QVERIFY(window->focusChild()->state().focused);
    QVERIFY(TypeKeys("Down Down"));
    QCOMPARE(window->focusChild()->text(QAccessible::Name), QStringLiteral("Orbalix"));
    QVERIFY(window->focusChild()->state().focused);
    QVERIFY(!window->child(7)->state().focused);

    QAccessibleInterface* quendra = window->child(5);
    QCOMPARE(quendra->text(QAccessible::Name), QStringLiteral("Quendra"));
    quendra->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The choice runs from the event loop, after the call has returned.
    QVERIFY(host_->launches.empty());
    WAIT_COMPARE(host_->launches, std::vector<std::string>{"C:\\Medio\\Install\\Quendra20\\setup.exe"});
    QCOMPARE(host_->cursor_at_launch, std::vector<Qt::CursorShape>{Qt::WaitCursor});
    // A text has no press to offer.
    window->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    window->child(8)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // Salir
    WAIT_VERIFY(host_->ended);
    QCOMPARE(host_->launches.size(), std::size_t(1));
  }

  // A box runs its own event loop, in which a screen reader can still
  // press an entry. While it is open the entries say they are unavailable
  // and a press chooses nothing, so Retry starts the entry whose box it is.
  void entriesAreUnavailableWhileABoxIsOpen() {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(host_->window());
    const auto entries_disabled = [window] {
      QList<bool> disabled;
      for (int index = 4; index <= 8; ++index) disabled << window->child(index)->state().disabled;
      return disabled;
    };
    const QList<bool> all(5, true);
    const QList<bool> none(5, false);
    QCOMPARE(entries_disabled(), none);
    host_->failing_launches = 1;
    const QImage before = host_->window()->grab().toImage();
    QImage in_box;
    QList<bool> disabled_in_box;
    std::size_t launches_in_box = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      in_box = host_->window()->grab().toImage();
      disabled_in_box = entries_disabled();
      QAccessibleInterface* quendra = window->child(5);
      quendra->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      QTest::qWait(50);  // the press would run from this loop
      launches_in_box = host_->launches.size();
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Reintentar")) button->click();
      }
    });
    Click(Widget("LabIns", 0));
    QCOMPARE(disabled_in_box, all);
    QCOMPARE(launches_in_box, std::size_t(1));
    const std::string orbalix = "C:\\Medio\\Install\\Orbalix20\\setup.exe";
    QCOMPARE(host_->launches, (std::vector<std::string>{orbalix, orbalix}));
    QCOMPARE(entries_disabled(), none);
    // Nothing changes on the screen: no text is greyed.
    QVERIFY(!in_box.isNull());
    QVERIFY(in_box == before);
    // Available again, a press chooses.
    window->child(5)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    WAIT_COMPARE(host_->launches.size(), std::size_t(3));
    QCOMPARE(host_->launches.back(), "C:\\Medio\\Install\\Quendra20\\setup.exe");
  }

  // Enter held down chooses Orbalix, whose start fails; its repeats go on
  // into the Retry box that opens, which takes no key held before it
  // opened. A fresh press of Enter is Retry.
  // Input that follows the answer to a box: Qt hands it to the box's event
  // loop, queued behind the key or click that closed the box, while the
  // choice that opened it is still under way. It counts all the same.
  void inputRightAfterABoxCounts_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("a click") << "click";
    QTest::newRow("Enter") << "Return";
    QTest::newRow("a move, then a click elsewhere") << "move";
  }
  void inputRightAfterABoxCounts() {
    QFETCH(QString, input);
    SendMouse(Widget("LabIns", 0), QEvent::MouseMove);  // Orbalix highlighted, with the keys
    host_->failing_launches = 1;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      box->reject();  // closed: the window takes input again
      if (input == QStringLiteral("click")) Click(Widget("LabIns", 0));
      if (input == QStringLiteral("Return")) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      if (input == QStringLiteral("move")) {
        SendMouse(Widget("LabIns", 2), QEvent::MouseMove);
        Click(Widget("ImgIns", 0));
      }
    });
    Click(Widget("LabIns", 3));
    const std::string setup = "C:\\Medio\\Install\\Setup\\setup.exe";
    const std::string orbalix = "C:\\Medio\\Install\\Orbalix20\\setup.exe";
    WAIT_COMPARE(host_->launches, (std::vector<std::string>{setup, orbalix}));
    ExpectOnlyHighlighted(input == QStringLiteral("move") ? 2 : 0);
  }

  void heldKeyDoesNotAnswerTheBox_data() {
    QTest::addColumn<bool>("marked");
    QTest::newRow("repeats marked") << true;
    QTest::newRow("repeats unmarked, one time stamp per pair") << false;
  }
  void heldKeyDoesNotAnswerTheBox() {
    QFETCH(bool, marked);
    host_->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host_->window()));
    QVERIFY(TypeKeys("Down"));
    host_->failing_launches = 1;
    quint64 time = 5000;
    const auto send = [&](QWidget* to, QEvent::Type type, bool repeat) {
      QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, QString(), repeat && marked);
      event.setTimestamp(time);
      QApplication::sendEvent(to, &event);
    };
    bool box_stayed = false;
    std::size_t launches_in_box = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      QPointer<QWidget> retry = box->defaultButton();  // where its keys go
      for (int repeat = 0; repeat < 5 && retry; ++repeat) {
        time += 33;
        send(retry, QEvent::KeyRelease, true);
        if (retry) send(retry, QEvent::KeyPress, true);
      }
      time += 33;
      if (retry) send(retry, QEvent::KeyRelease, false);
      box_stayed = QApplication::activeModalWidget() == box;
      launches_in_box = host_->launches.size();
      if (!box_stayed) return;
      time += 500;
      send(retry, QEvent::KeyPress, false);
      if (retry) send(retry, QEvent::KeyRelease, false);
      if (QApplication::activeModalWidget() == box) box->reject();  // no hang if Enter did nothing
    });
    send(QApplication::focusWidget(), QEvent::KeyPress, false);
    QVERIFY(box_stayed);
    QCOMPARE(launches_in_box, std::size_t(1));
    const std::string orbalix = "C:\\Medio\\Install\\Orbalix20\\setup.exe";
    QCOMPARE(host_->launches, (std::vector<std::string>{orbalix, orbalix}));
  }

  // One entry is one accessible object, however a screen reader finds it:
  // among the window's children, at its place, or as the focus (its focus
  // event carries the widget's interface; the end-to-end test over AT-SPI
  // sees those events).
  void anEntryIsOneAccessibleObject() {
    host_->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host_->window()));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(host_->window());
    for (int index = 4; index <= 8; ++index) {
      QAccessibleInterface* entry = window->child(index);
      auto* widget = static_cast<QWidget*>(entry->object());
      QCOMPARE(QAccessible::queryAccessibleInterface(widget), entry);
      const QPoint centre = entry->rect().center();
      QCOMPARE(window->childAt(centre.x(), centre.y()), entry);
      SendMouse(widget, QEvent::MouseMove);
      QCOMPARE(window->focusChild(), entry);
    }
  }
};

QTEST_MAIN(QtWindowTest)
#include "qt_window_test.moc"
