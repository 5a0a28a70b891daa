#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <vector>

#include "ui/progress_bar.h"

namespace zk {
namespace {

// The mark of a widget whose interface is made here, and what it is.
constexpr char kKindProperty[] = "zkAccessibleKind";
// What a readout is ("Состояние").
constexpr char kWhatProperty[] = "zkAccessibleWhat";

enum class Kind { None, Hidden, HidesChildren, Percent, Readout, Lines };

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

// One line of a list of lines: its text, nothing to do.
class Line final : public QAccessibleInterface {
 public:
  Line(QListWidget* list, int row) : list_(list), row_(row) {}

  bool isValid() const override { return list_ && row_ < list_->count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid()) return {};
    return list_->item(row_)->text();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect place = list_->visualItemRect(list_->item(row_));
    return {list_->viewport()->mapToGlobal(place.topLeft()), place.size()};
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    const QRect place = list_->visualItemRect(list_->item(row_));
    state.invisible = !list_->isVisible();
    state.offscreen = !list_->viewport()->rect().intersects(place);
    return state;
  }

 private:
  QPointer<QListWidget> list_;
  int row_;
};

// A list whose children are its lines, made once for each row and read
// afresh: what the row holds now.
class Lines final : public QAccessibleWidget {
 public:
  explicit Lines(QWidget* widget) : QAccessibleWidget(widget, QAccessible::List) {}
  ~Lines() override {
    for (const QAccessible::Id id : lines_) QAccessible::deleteAccessibleInterface(id);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  int childCount() const override { return list()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    while (lines_.size() <= static_cast<std::size_t>(index)) {
      lines_.push_back(QAccessible::registerAccessibleInterface(
          new Line(list(), static_cast<int>(lines_.size()))));
    }
    return QAccessible::accessibleInterface(lines_[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t i = 0; i < lines_.size() && static_cast<int>(i) < childCount(); ++i) {
      if (QAccessible::accessibleInterface(lines_[i]) == child) return static_cast<int>(i);
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      QAccessibleInterface* line = child(i);
      if (line->rect().contains(x, y)) return line;
    }
    return nullptr;
  }

 private:
  QListWidget* list() const { return static_cast<QListWidget*>(widget()); }
  mutable std::vector<QAccessible::Id> lines_;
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
    case Kind::Lines: return new Lines(widget);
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

void offerLinesToRead(QListWidget* list) { mark(list, Kind::Lines); }

void nameReadout(QLabel* label, const QString& what) {
  label->setProperty(kWhatProperty, what);
  mark(label, Kind::Readout);
}

}  // namespace zk
