// The window's keys as Windows has them: Enter and the keypad's Enter
// click the focused push button, as the space bar does; nothing else
// clicks on Enter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "form_fixture.h"

namespace zk::test {
namespace {

// Every push button of the window, with a spy on its clicks.
class ClickWatch {
 public:
  explicit ClickWatch(const TMForm& form) {
    for (QPushButton* button : form.findChildren<QPushButton*>()) {
      spies_[button->objectName().toStdString()] =
          std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
    }
  }
  // Clicks of each button that had any, as "B1=1 Button1=2".
  std::string clicks() const {
    std::string out;
    for (const auto& [name, spy] : spies_) {
      if (spy->count() == 0) continue;
      if (!out.empty()) out += ' ';
      out += name + '=' + std::to_string(spy->count());
    }
    return out;
  }

 private:
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies_;
};

// The window shown and active, B1 enabled, the log holding a line.
class WindowKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(f.showActive());
    f.form->setB1Enabled(true);
    f.form->appendLog("Квелон ЗК-19 подключен");
  }
  void focus(const char* name) {
    QWidget* widget = f.child(name);
    widget->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), widget) << name;
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(f.form->windowHandle(), key, modifiers);
  }
  FormFixture f;
};

struct EnterCase {
  const char* name;
  const char* focused;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* clicks;  // what the key press clicked, as ClickWatch shows it
};
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class EnterKey : public WindowKeys, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterKey, ClicksTheFocusedPushButtonAndNothingElse) {
  const EnterCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(focus(c.focused));
  const ClickWatch watch(*f.form);
  press(c.key, c.modifiers);
  EXPECT_EQ(watch.clicks(), c.clicks);
  EXPECT_EQ(QApplication::focusWidget(), f.child(c.focused)) << "the focus stays where it was";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EnterKey,
    ::testing::Values(
        EnterCase{"ReturnOnB1", "B1", Qt::Key_Return, Qt::NoModifier, "B1=1"},
        EnterCase{"KeypadEnterOnB1", "B1", Qt::Key_Enter, Qt::KeypadModifier, "B1=1"},
        EnterCase{"ReturnOnButton1", "Button1", Qt::Key_Return, Qt::NoModifier, "Button1=1"},
        EnterCase{"KeypadEnterOnButton1", "Button1", Qt::Key_Enter, Qt::KeypadModifier,
                  "Button1=1"},
        // Enter with a modifier is another key.
        EnterCase{"CtrlReturnOnB1", "B1", Qt::Key_Return, Qt::ControlModifier, ""},
        EnterCase{"ShiftReturnOnButton1", "Button1", Qt::Key_Return, Qt::ShiftModifier, ""},
        EnterCase{"AltKeypadEnterOnB1", "B1", Qt::Key_Enter, Qt::KeypadModifier | Qt::AltModifier,
                  ""},
        // No push button has the focus: Enter is no click.
        EnterCase{"ReturnInE1", "E1", Qt::Key_Return, Qt::NoModifier, ""},
        EnterCase{"KeypadEnterInLB", "LB", Qt::Key_Enter, Qt::KeypadModifier, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The click runs the button's handler, as a mouse click does.
TEST_F(WindowKeys, EnterRunsTheHandlersOfB1AndButton1) {
  ASSERT_NO_FATAL_FAILURE(focus("Button1"));
  press(Qt::Key_Return, Qt::NoModifier);
  EXPECT_EQ(f.child<QListWidget>("LB")->count(), 0) << "Button1Click clears the log";

  ASSERT_NO_FATAL_FAILURE(focus("B1"));
  press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(f.resolution.requests, 1) << "B1Click asks for fine timers first";
}

// A held key clicks once: its repeats must not start the update again.
TEST_F(WindowKeys, AHeldEnterClicksOnce) {
  ASSERT_NO_FATAL_FAILURE(focus("B1"));
  const ClickWatch watch(*f.form);
  QWidget* b1 = f.child("B1");
  for (bool repeat : {false, true, true}) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(b1, &down);
  }
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(b1, &up);
  EXPECT_EQ(watch.clicks(), "B1=1");
}

// The space bar keeps clicking the focused button.
TEST_F(WindowKeys, TheSpaceBarStillClicksTheFocusedButton) {
  ASSERT_NO_FATAL_FAILURE(focus("Button1"));
  const ClickWatch watch(*f.form);
  press(Qt::Key_Space, Qt::NoModifier);
  EXPECT_EQ(watch.clicks(), "Button1=1");
}

}  // namespace
}  // namespace zk::test
