#include "host/qt/accessibility.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>

#include "host/access.h"

namespace host::qt {
namespace {

const char* const kDescriptionName = "instalar-accessible-description";

// Kept on a described widget as a child object, so that it lives and dies
// with the widget; the factory below finds it there by its name.
class Description : public QObject {
 public:
  Description(QWidget* widget, Access access, QString accessible_name, std::function<void()> on_press)
      : QObject(widget), role(access), name(std::move(accessible_name)), press(std::move(on_press)) {
    setObjectName(kDescriptionName);
  }
  Description(QWidget* window, const std::vector<QWidget*>& controls) : QObject(window), is_window(true) {
    setObjectName(kDescriptionName);
    for (QWidget* control : controls) members.emplace_back(control);
  }

  Access role = Access::None;
  QString name;
  std::function<void()> press;
  bool unavailable = false;  // a box is open: see SetEntriesAvailable
  bool is_window = false;
  std::vector<QPointer<QWidget>> members;  // a window's, in reading order
};

// Description has no meta-object of its own, so it is found by name.
Description* DescriptionOf(QObject* object) {
  QObject* found = object->findChild<QObject*>(kDescriptionName, Qt::FindDirectChildrenOnly);
  return static_cast<Description*>(found);
}

QAccessible::Role RoleOf(Access access) {
  switch (access) {
    case Access::Button: return QAccessible::Button;
    case Access::Text: return QAccessible::StaticText;
    case Access::Graphic: return QAccessible::Graphic;
    case Access::None: break;
  }
  return QAccessible::NoRole;
}

class ControlAccessible : public QAccessibleWidget {
 public:
  ControlAccessible(QWidget* widget, Description* description)
      : QAccessibleWidget(widget, RoleOf(description->role)), description_(description) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return description_->name;
    return QAccessibleWidget::text(kind);  // the description is the tooltip
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (description_->role == Access::Button) {
      state.focusable = true;
    } else {
      state.readOnly = true;
    }
    if (description_->role == Access::None) state.invisible = true;
    if (description_->unavailable) state.disabled = true;
    return state;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (description_->role == Access::Button) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& action) override {
    if (action == pressAction() && description_->role == Access::Button) {
      if (description_->unavailable) return;
      // Run from the event loop once the call has returned: a choice may
      // show a modal box, which must not hold up the screen reader's call.
      if (description_->press) QTimer::singleShot(0, widget(), description_->press);
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QPointer<Description> description_;
};

class WindowAccessible : public QAccessibleWidget {
 public:
  WindowAccessible(QWidget* window, Description* description)
      : QAccessibleWidget(window, QAccessible::Window), description_(description) {}

  int childCount() const override { return static_cast<int>(description_->members.size()); }

  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    return QAccessible::queryAccessibleInterface(description_->members[static_cast<std::size_t>(index)]);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    for (std::size_t index = 0; index < description_->members.size(); ++index) {
      if (description_->members[index] == child->object()) return static_cast<int>(index);
    }
    return -1;
  }

 private:
  QPointer<Description> description_;
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  Description* description = DescriptionOf(object);
  if (!description) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (description->is_window) return new WindowAccessible(widget, description);
  return new ControlAccessible(widget, description);
}

void InstallFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

// Qt keeps the interface it made for a widget; one made before the widget
// was described (setting a label's text makes one) would hide the
// description, so it goes.
void ForgetInterface(QWidget* widget) {
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace

void DescribeControl(QWidget* widget, const Control& control, std::function<void()> press) {
  InstallFactory();
  ForgetInterface(widget);
  const std::string_view name = AccessibleName(control);
  new Description(widget, control.access, QString::fromUtf8(name.data(), qsizetype(name.size())),
                  std::move(press));
}

void DescribeWindow(QWidget* window, std::vector<QWidget*> children) {
  InstallFactory();
  ForgetInterface(window);
  new Description(window, std::move(children));
}

void SetEntriesAvailable(QWidget* window, bool available) {
  Description* described = window ? DescriptionOf(window) : nullptr;
  if (!described) return;
  for (const QPointer<QWidget>& member : described->members) {
    Description* entry = member ? DescriptionOf(member) : nullptr;
    if (!entry || entry->role != Access::Button || entry->unavailable == !available) continue;
    entry->unavailable = !available;
    // Screen readers keep the states they were told; this tells them.
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(member.data(), changed);
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace host::qt
