// Realizes a window design with Qt widgets, one child widget per control,
// and routes mouse events on them back to the design's event receiver.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>

#include "host/access.h"
#include "host/qt/accessibility.h"
#include "host/qt/artwork.h"
#include "host/qt/controls.h"
#include "host/qt/fonts.h"
#include "host/qt/keys.h"
#include "host/qt/qt_host.h"

namespace host::qt {
namespace {

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QColor ToQColor(Colour colour) { return QColor(colour.red, colour.green, colour.blue); }

const char* const kControlId = "instalarControlId";

QWidget* MakeLabel(QWidget* window, const Control& control, const QFont& window_font) {
  auto* label = new TextLabel(window);
  // Plain text always: a "<" in a label must never turn it into markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(ToQString(control.text));
  label->setFont(control.font.family.empty() ? window_font : MakeFont(control.font));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToQColor(control.colour));
  label->setPalette(palette);
  label->setAutoFillBackground(false);  // the window shows through
  label->setMargin(0);
  label->move(control.left, control.top);
  label->adjustSize();  // sized to its text
  return label;
}

// A line from (left, top) to (left + width, top + height) drawn as a block
// `line_width` thick, to the right of or below the line.
QRect LineRect(const Control& control) {
  const int left = std::min(control.left, control.left + control.width);
  const int top = std::min(control.top, control.top + control.height);
  if (control.height == 0) return {left, top, std::abs(control.width), control.line_width};
  return {left, top, control.line_width, std::abs(control.height)};
}

QWidget* MakeControl(QWidget* window, const Control& control, const QFont& window_font) {
  switch (control.kind) {
    case ControlKind::Label: return MakeLabel(window, control, window_font);
    case ControlKind::Picture: {
      auto* picture = new PictureWidget(window);
      picture->setPicture(LoadPicture(control.picture));
      picture->setGeometry(control.left, control.top, control.width, control.height);
      return picture;
    }
    case ControlKind::Line: {
      auto* line = new FillWidget(window, ToQColor(control.colour));
      line->setGeometry(LineRect(control));
      return line;
    }
    case ControlKind::Rectangle: {
      auto* band = new FillWidget(window, ToQColor(control.colour));
      band->setGeometry(control.left, control.top, control.width, control.height);
      return band;
    }
  }
  return nullptr;
}

}  // namespace

// Turns mouse events on the control widgets into clicks and pointer moves.
class QtHost::EventRouter : public QObject {
 public:
  EventRouter(QtHost& host, const WindowDesign& design, WindowEvents& events)
      : host_(host), window_(host.window_), design_(design), events_(events) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Keys reach the window, or the control that has the focus.
    if (event->type() == QEvent::KeyPress) {
      const auto* press = static_cast<QKeyEvent*>(event);
      const std::optional<Key> key = KeyOf(*press, repeats_.Repeats(*press));
      if (key) host_.Deliver([this, key = *key] { events_.KeyPress(key); });
      return key.has_value();  // Tab too: the window moves no focus itself
    }
    if (event->type() == QEvent::KeyRelease) {
      repeats_.Released(*static_cast<QKeyEvent*>(event));
      return false;
    }
    if (event->type() == QEvent::MouseMove) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      RouteMove(watched, mouse->position().toPoint(), mouse->buttons(), mouse->modifiers());
      return true;  // handled here, not again by the parent it would propagate to
    }
    // The pointer over an entry before it moves: the window shown under it,
    // or a box closed over it. Qt sends the entry an enter event.
    if (event->type() == QEvent::Enter && IdOf(watched)) {
      RouteMove(watched, static_cast<QEnterEvent*>(event)->position().toPoint(),
                QGuiApplication::mouseButtons(), QGuiApplication::keyboardModifiers());
      return false;
    }
    const std::optional<ControlId> id = IdOf(watched);
    if (!id) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pressed_ = last_pressed_ = *id;
        return false;
      // The second press of a double click (Qt applies the system's time and
      // distance) chooses nothing, and its release is no click: a habitual
      // double click starts one setup. On another control it is a press.
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        if (last_pressed_ == *id) {
          pressed_.reset();
        } else {
          pressed_ = last_pressed_ = *id;
        }
        return false;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // A click is a press and a release on the same control.
        const bool same =
            pressed_ == *id && static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
        pressed_.reset();
        if (same && design_.controls[*id].clicks) host_.Deliver([this, id = *id] { events_.Click(id); });
        return false;
      }
      default: return false;
    }
  }

 private:
  static std::optional<ControlId> IdOf(const QObject* object) {
    const QVariant property = object->property(kControlId);
    if (!property.isValid()) return std::nullopt;
    return static_cast<ControlId>(property.toULongLong());
  }

  // A move goes to the control under the pointer. While a button is held,
  // Qt sends every move to the widget that was pressed, or to the window;
  // the highlight follows the pointer all the same.
  void RouteMove(QObject* watched, QPoint position, Qt::MouseButtons buttons,
                 Qt::KeyboardModifiers modifiers) {
    auto* widget = static_cast<QWidget*>(watched);
    const QPoint in_window = widget->mapTo(window_, position);
    QWidget* under = window_->childAt(in_window);
    const std::optional<ControlId> id = under ? IdOf(under) : std::nullopt;
    if (id && design_.controls[*id].pointer_moves) {
      const QPoint at = under->mapFrom(window_, in_window);
      host_.Deliver([this, id = *id, buttons = int(buttons), modifiers = int(modifiers), at] {
        events_.PointerMove(id, buttons, modifiers, at.x(), at.y());
      });
    }
  }

  QtHost& host_;
  QWidget* window_;
  const WindowDesign& design_;
  WindowEvents& events_;
  std::optional<ControlId> pressed_;
  // The control of the last press, which a double click's second press
  // repeats.
  std::optional<ControlId> last_pressed_;
  KeyRepeats repeats_;
};

QtHost::QtHost() { PrepareReaping(); }
QtHost::~QtHost() { delete window_.data(); }

QWidget* QtHost::Realize(const WindowDesign& design, WindowEvents& events) {
  // A frame with title bar, system menu and close button, but no minimize
  // or maximize button.
  window_ = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  window_->setWindowTitle(ToQString(design.title));
  window_->setWindowIcon(QIcon(LoadPicture(design.icon)));
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, ToQColor(design.background));
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  const QFont window_font = MakeFont(design.font);
  window_->setFont(window_font);
  window_->resize(design.client_width, design.client_height);
  router_ = std::make_unique<EventRouter>(*this, design, events);
  window_->installEventFilter(router_.get());

  // Created back to front: a later sibling is stacked over an earlier one.
  const QCursor hand = HandCursor();
  controls_.assign(design.controls.size(), nullptr);
  for (ControlId id = design.controls.size(); id-- > 0;) {
    const Control& control = design.controls[id];
    QWidget* widget = MakeControl(window_, control, window_font);
    widget->setObjectName(ToQString(control.name) +
                          (control.index >= 0 ? QStringLiteral("_%1").arg(control.index) : QString()));
    widget->setProperty(kControlId, QVariant::fromValue<qulonglong>(id));
    widget->setVisible(control.visible);
    if (control.hand_pointer) widget->setCursor(hand);
    if (!control.tooltip.empty()) widget->setToolTip(ToQString(control.tooltip));
    widget->setMouseTracking(control.pointer_moves);
    widget->installEventFilter(router_.get());
    DescribeControl(widget, control, [&events, id, clicks = control.clicks] {
      if (clicks) events.Click(id);  // as a click with the pointer
    });
    controls_[id] = widget;
  }
  std::vector<QWidget*> described;
  for (ControlId id : AccessibleControls(design)) described.push_back(controls_[id]);
  DescribeWindow(window_, std::move(described));
  // The window takes the keys until an entry is highlighted; focus set
  // here is where it goes when the window is activated, rather than to a
  // control nothing highlights yet.
  window_->setFocusPolicy(Qt::TabFocus);
  window_->setFocus(Qt::OtherFocusReason);
  events.Load();
  return window_;
}

void QtHost::Deliver(std::function<void()> input) {
  if (boxes_running_ > 0) {
    held_input_.push_back(std::move(input));
  } else {
    input();
  }
}

void QtHost::DeliverHeld() {
  std::vector<std::function<void()>> held;
  held.swap(held_input_);
  // In order; one that opens a box runs it to its end before the next.
  for (std::function<void()>& input : held) Deliver(std::move(input));
}

void QtHost::ShowCentred() {
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  window_->setGeometry(
      QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window_->size(), screen->availableGeometry()));
  window_->show();
}

int QtHost::RunWindow(const WindowDesign& design, WindowEvents& events) {
  Realize(design, events);
  ShowCentred();
  return QApplication::exec();
}

void QtHost::SetLabelColour(ControlId label, Colour colour) {
  QWidget* widget = controls_.at(label);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, ToQColor(colour));
  widget->setPalette(palette);
  // Painted once the event that changed it is handled, together with the
  // other changes it made, rather than once per change.
  widget->update();
}

void QtHost::CopyPicture(ControlId from, ControlId to) {
  auto* source = dynamic_cast<PictureWidget*>(controls_.at(from));
  auto* target = dynamic_cast<PictureWidget*>(controls_.at(to));
  if (source && target) target->setPicture(source->picture());
}

void QtHost::FocusControl(ControlId control) { controls_.at(control)->setFocus(Qt::OtherFocusReason); }

void QtHost::SetPointer(Pointer pointer) {
  if (!window_) return;
  if (pointer == Pointer::Busy) {
    window_->setCursor(Qt::WaitCursor);
  } else {
    window_->unsetCursor();
  }
}

}  // namespace host::qt
