// The window as assistive technology sees it, through the accessible
// interfaces that Qt's bridges (AT-SPI on Linux, UI Automation on Windows)
// hand to screen readers and automation tools: the hidden service controls
// in no tree and with no action, a name for every control, the captions
// as the labels of their fields, the progress in percent, and actions that
// do what a click does.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device_contract.h"
#include "form_fixture.h"
#include "texts.h"

namespace zk::test {
namespace {

const std::set<std::string> kHidden = {"Button2", "Button3", "Button4", "B5", "Button6"};

QAccessibleInterface* accessible(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

std::string name(QAccessibleInterface* iface) {
  return iface->text(QAccessible::Name).toStdString();
}

// Every interface below `root`, as a tool walks the tree.
void walk(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& all) {
  for (int i = 0; i < root->childCount(); ++i) {
    QAccessibleInterface* child = root->child(i);
    if (!child) continue;
    all.push_back(child);
    walk(child, all);
  }
}
std::vector<QAccessibleInterface*> tree(QWidget* window) {
  std::vector<QAccessibleInterface*> all{accessible(window)};
  walk(all.front(), all);
  return all;
}

TEST(Accessibility, HiddenServiceControlsAreInNoTreeAndOfferNothing) {
  FormFixture f;
  f.form->show();
  QAccessibleInterface* window = accessible(f.form.get());
  ASSERT_NE(window, nullptr);

  std::set<std::string> listed;
  for (QAccessibleInterface* iface : tree(f.form.get())) {
    if (iface->object()) listed.insert(iface->object()->objectName().toStdString());
    // A tool that knows no object names sees no caption of them either.
    for (const char* caption :
         {"Стереть чип", "Сереть биты опций", "Запись номера", "Установить биты записи", "Button6"})
      EXPECT_NE(name(iface), caption);
  }
  for (const std::string& hidden : kHidden) EXPECT_EQ(listed.count(hidden), 0u) << hidden;
  for (const char* shown : {"B1", "Pr1", "Label1", "L33", "E1", "L44", "L3", "LB", "Button1", "C5"})
    EXPECT_EQ(listed.count(shown), 1u) << shown;

  // Found some other way (an event, an id), a hidden control offers no
  // action, no name and no way back to the window.
  for (const std::string& hidden : kHidden) {
    QAccessibleInterface* iface = accessible(f.child(hidden.c_str()));
    ASSERT_NE(iface, nullptr) << hidden;
    EXPECT_EQ(iface->actionInterface(), nullptr) << hidden;
    EXPECT_TRUE(iface->text(QAccessible::Name).isEmpty()) << hidden;
    EXPECT_TRUE(iface->relations().isEmpty()) << hidden;
    EXPECT_TRUE(iface->state().invisible && iface->state().disabled) << hidden;
    EXPECT_EQ(window->indexOfChild(iface), -1) << hidden;
  }
  // Nor is one found where it lies.
  for (const std::string& hidden : kHidden) {
    const QWidget* widget = f.child(hidden.c_str());
    const QPoint at = f.form->mapToGlobal(widget->geometry().center());
    QAccessibleInterface* hit = window->childAt(at.x(), at.y());
    EXPECT_TRUE(hit == nullptr || !hit->object() ||
                !kHidden.count(hit->object()->objectName().toStdString()))
        << hidden;
  }
}

// Runs every action of `iface` and below it, and what the bridges add for
// a value (a step up); not the press of `skip`. Children are asked for
// afresh after each action, which may change them.
void actOnEverything(QAccessibleInterface* iface, const QObject* skip) {
  if (!iface) return;
  QAccessibleActionInterface* actions = iface->actionInterface();
  if (actions && (!skip || iface->object() != skip)) {
    for (const QString& action : actions->actionNames()) actions->doAction(action);
  }
  if (QAccessibleValueInterface* value = iface->valueInterface())
    value->setCurrentValue(value->currentValue().toInt() + 1);
  for (int i = 0; i < iface->childCount(); ++i) actOnEverything(iface->child(i), skip);
}

// Every action a tool finds is run, on a device that would take any
// command: none reaches a service command, and C5 writes its flag as a
// click on it does.
TEST(Accessibility, NoActionInTheTreeReachesAServiceCommand) {
  FormFixture f;
  f.plugDevice();
  f.form->show();
  ASSERT_TRUE(runUntil([&] { return f.child("B1")->isEnabled(); }));
  f.device().clearRecording();

  actOnEverything(accessible(f.form.get()), f.child("B1"));
  runUntil([] { return false; }, std::chrono::milliseconds(300));

  for (std::uint8_t command : {28, 65, 77})
    EXPECT_EQ(f.device().receivedOf(command), 0) << "service command " << int{command};
  // The poll sends the version command too, but never with these bytes.
  for (const sim::Transfer& t : f.device().sentOf(75))
    EXPECT_FALSE(t.bytes[1] == 0x00 && t.bytes[2] == 0x60 && t.bytes[3] == 0x01) << "Button6";
  // The poll sends the write-number command too; only the button has the
  // serial read again.
  EXPECT_TRUE(f.form->core().state().SerialShown) << "Button4";
  EXPECT_EQ(f.device().serialEeprom[252], 0x33) << "C5's toggle is its click";
  EXPECT_EQ(f.child<QProgressBar>("Pr1")->value(), 0) << "the progress is not set from outside";
}

// The log is lines to read: each item named by its line, in the log's
// order, offering nothing to do; read afresh as the log changes.
TEST(Accessibility, TheLogsLinesAreReadAndOfferNothingToDo) {
  FormFixture f;
  f.form->show();
  ASSERT_TRUE(runUntil([&] { return f.form->isVisible(); }));
  auto* LB = f.child<QListWidget>("LB");
  QAccessibleInterface* log = accessible(LB);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->role(), QAccessible::List);
  const auto lines = [&] {
    std::vector<std::string> read;
    for (int i = 0; i < log->childCount(); ++i) {
      QAccessibleInterface* line = log->child(i);
      EXPECT_EQ(line->role(), QAccessible::ListItem) << i;
      EXPECT_EQ(log->indexOfChild(line), i);
      EXPECT_EQ(line->parent(), log);
      QAccessibleActionInterface* actions = line->actionInterface();
      EXPECT_TRUE(!actions || actions->actionNames().isEmpty())
          << name(line) << " offers " << actions->actionNames().join(u',').toStdString();
      read.push_back(name(line));
    }
    return read;
  };
  f.form->appendLog(kAttachLine);
  f.form->appendLog(kErasedLine);
  EXPECT_EQ(lines(), (std::vector<std::string>{kAttachLine, kErasedLine}));
  const QRect first = log->child(0)->rect();
  EXPECT_EQ(first.topLeft(),
            LB->viewport()->mapToGlobal(LB->visualItemRect(LB->item(0)).topLeft()));
  EXPECT_FALSE(log->child(0)->state().offscreen);
  f.form->clearLog();
  EXPECT_EQ(lines(), std::vector<std::string>{});
  f.form->appendLog(kSuccessLine);
  EXPECT_EQ(lines(), std::vector<std::string>{kSuccessLine});
  EXPECT_TRUE(LB->selectedItems().isEmpty());
}

TEST(Accessibility, PressingUpdateAndClearDoesWhatAClickDoes) {
  FormFixture f;
  f.plugDevice();
  f.form->show();
  ASSERT_TRUE(runUntil([&] { return f.child("B1")->isEnabled(); }));

  QAccessibleActionInterface* b1 = accessible(f.child("B1"))->actionInterface();
  ASSERT_NE(b1, nullptr);
  ASSERT_TRUE(b1->actionNames().contains(QAccessibleActionInterface::pressAction()));
  b1->doAction(QAccessibleActionInterface::pressAction());
  auto* log = f.child<QListWidget>("LB");
  const auto logged = [log](const std::string& line) {
    return !log->findItems(QString::fromStdString(line), Qt::MatchExactly).isEmpty();
  };
  EXPECT_TRUE(runUntil([&] { return logged(kSuccessLine); }, std::chrono::seconds(60)));
  EXPECT_EQ(f.device().receivedOf(contract::kErase), 1);

  const std::string label = f.child<QLabel>("Label1")->text().toStdString();
  accessible(f.child("Button1"))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(runUntil([&] { return log->count() == 0; }));
  EXPECT_EQ(f.child<QLabel>("Label1")->text().toStdString(), label);
}

TEST(Accessibility, EveryControlIsNamedAndCaptionsLabelTheirFields) {
  FormFixture f;
  f.plugDevice();
  f.form->show();
  ASSERT_TRUE(runUntil([&] { return !f.child<QLabel>("L3")->text().isEmpty(); }));

  const std::map<std::string, std::string> names = {
      {"B1", "Обновление прошивки"},
      {"Pr1", "Ход обновления"},
      {"Label1", "Состояние: " + kVersionLine},
      {"L33", "Серийный номер"},
      {"E1", "Серийный номер"},
      {"L44", "Батарейка"},
      {"L3", "Батарейка: " + f.child<QLabel>("L3")->text().toStdString()},
      {"LB", "Журнал событий"},
      {"Button1", "Очистка экрана"},
      {"C5", "Служебный флаг в EEPROM серийного номера"},
  };
  for (const auto& [object, expected] : names)
    EXPECT_EQ(name(accessible(f.child(object.c_str()))), expected) << object;

  // Without a device nothing shows in the readouts; they keep a name.
  f.form->setLabel1("");
  f.form->setL3("");
  EXPECT_EQ(name(accessible(f.child("Label1"))), "Состояние");
  EXPECT_EQ(name(accessible(f.child("L3"))), "Батарейка");

  const auto related = [&](const char* from, QAccessible::Relation relation) {
    std::vector<std::string> to;
    for (const auto& [iface, r] : accessible(f.child(from))->relations(relation))
      if (r & relation) to.push_back(iface->object()->objectName().toStdString());
    return to;
  };
  EXPECT_EQ(related("E1", QAccessible::Label), std::vector<std::string>{"L33"});
  EXPECT_EQ(related("L33", QAccessible::Labelled), std::vector<std::string>{"E1"});
  EXPECT_EQ(related("L3", QAccessible::Label), std::vector<std::string>{"L44"});
  EXPECT_EQ(related("L44", QAccessible::Labelled), std::vector<std::string>{"L3"});

  // The names live in the accessible interfaces only: the window shows
  // what it showed.
  for (const auto& [object, caption] : kCaptions) {
    const QWidget* widget = f.child(object);
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
      EXPECT_EQ(label->text().toStdString(), caption) << object;
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text().toStdString(), caption) << object;
    }
  }
}

TEST(Accessibility, ProgressIsToldInPercentOfItsRange) {
  FormFixture f;
  auto* bar = f.child<QProgressBar>("Pr1");
  QAccessibleInterface* iface = accessible(bar);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
  QAccessibleValueInterface* value = iface->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);

  const struct {
    int maximum;
    int position;  // -1: reset
    int percent;
  } rows[] = {
      {127, 0, 0},          {127, 127, 100},       {106496, 1664, 1}, {106496, 53248, 50},
      {106496, 106495, 99}, {106496, 106496, 100}, {106496, -1, 0},   {0, 0, 0},
  };
  for (const auto& row : rows) {
    f.form->setProgressMax(row.maximum);
    if (row.position < 0) {
      bar->reset();
    } else {
      f.form->setProgressPosition(row.position);
    }
    EXPECT_EQ(value->currentValue().toInt(), row.percent) << row.maximum << " " << row.position;
    EXPECT_EQ(iface->text(QAccessible::Value).toStdString(), std::to_string(row.percent) + "%");
  }
}

}  // namespace
}  // namespace zk::test
