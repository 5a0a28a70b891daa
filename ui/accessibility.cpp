#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>
#include <QWidget>

#include "ui/progress_bar.h"

namespace zk {
namespace {

// The mark of a widget whose interface is made here, and what it is.
constexpr char kKindProperty[] = "zkAccessibleKind";
// What a readout is ("Состояние").
constexpr char kWhatProperty[] = "zkAccessibleWhat";

enum class Kind { None, Hidden, HidesChildren, Percent, Readout };

Kind kindOf(const QObject* object) {
  return static_cast<Kind>(object->property(kKindProperty).toInt());
}

bool hidden(const QAccessibleInterface* iface) {
  return iface && iface->object() && kindOf(iface->object()) == Kind::Hidden;
}

// A parent that leaves its hidden children out of what it lists. Everything
// else is Qt's for a plain widget.
class HidingParent final : public QAccessibleWidget {
 public:
  explicit HidingParent(QWidget* widget) : QAccessibleWidget(widget) {}

  int childCount() const override {
    int count = 0;
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      if (!hidden(QAccessibleWidget::child(i))) ++count;
    }
    return count;
  }

  QAccessibleInterface* child(int index) const override {
    if (index < 0) return nullptr;
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      QAccessibleInterface* iface = QAccessibleWidget::child(i);
      if (hidden(iface)) continue;
      if (index-- == 0) return iface;
    }
    return nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (hidden(child)) return -1;
    int index = 0;
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      QAccessibleInterface* iface = QAccessibleWidget::child(i);
      if (iface == child) return index;
      if (!hidden(iface)) ++index;
    }
    return -1;
  }
};

// A control nobody may use: no name, no action, no relation, and its state
// says it can be neither seen nor used.
class HiddenControl final : public QAccessibleWidget {
 public:
  explicit HiddenControl(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

  QString text(QAccessible::Text) const override { return {}; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invisible = true;
    state.offscreen = true;
    state.disabled = true;
    return state;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation) const override {
    return {};
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return nullptr;
    return QAccessibleWidget::interface_cast(type);
  }
  QStringList actionNames() const override { return {}; }
  void doAction(const QString&) override {}
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A progress bar whose value is its percentage. Nobody sets it from
// outside: the update moves it.
class PercentProgress final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit PercentProgress(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ProgressBar) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(percent()) + u'%';
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return percent(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  // The position the bar follows, exact at every block; its value() is
  // handed on only when its painting changes.
  int percent() const { return static_cast<const ProgressBar*>(widget())->shownPercent(); }
};

// A label showing a value: named "what: value".
class Readout final : public QAccessibleWidget {
 public:
  explicit Readout(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    const QString what = widget()->property(kWhatProperty).toString();
    const QString shown = static_cast<const QLabel*>(widget())->text();
    return shown.isEmpty() ? what : what + QStringLiteral(": ") + shown;
  }
};

QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  // Qt asks once for each class from the most derived one up: the first
  // ask decides, and an unmarked widget is left to Qt's own factory.
  if (className != QLatin1String(object->metaObject()->className())) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  switch (kindOf(object)) {
    case Kind::None: return nullptr;
    case Kind::Hidden: return new HiddenControl(widget);
    case Kind::HidesChildren: return new HidingParent(widget);
    case Kind::Percent: return new PercentProgress(widget);
    case Kind::Readout: return new Readout(widget);
  }
  return nullptr;
}

void mark(QWidget* widget, Kind kind) {
  // Qt asks the most recently installed factory first; its own is
  // installed with the application object.
  QAccessible::installFactory(makeInterface);
  widget->setProperty(kKindProperty, static_cast<int>(kind));
  // Qt makes an interface as soon as a widget reports a change (a caption
  // set, for one) and keeps it: the one there is goes, and the next ask
  // makes the marked one.
  if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
  }
}

}  // namespace

void hideFromAssistiveTechnology(QWidget* widget) {
  mark(widget, Kind::Hidden);
  if (QWidget* parent = widget->parentWidget()) mark(parent, Kind::HidesChildren);
}

void tellProgressInPercent(ProgressBar* bar) { mark(bar, Kind::Percent); }

void nameReadout(QLabel* label, const QString& what) {
  label->setProperty(kWhatProperty, what);
  mark(label, Kind::Readout);
}

}  // namespace zk
