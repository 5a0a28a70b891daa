// The main window's behaviour: what FormCreate sets, the keyboard focus,
// the log button, the surface the logic drives, and the hidden service
// controls' commands as the simulated device receives them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "form_fixture.h"
#include "protocol/report_layout.h"
#include "texts.h"

namespace zk::test {
namespace {

// Yields an empty string for a widget that is not a label, button or line edit, so comparing such
// a widget with an empty caption passes without proving anything.
std::string text(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget))
    return button->text().toStdString();
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
  return {};
}

TEST(MainForm, FormCreateSetsTitleAndCaptionsAndLeavesTheRestAsDesigned) {
  FormFixture f;
  EXPECT_EQ(f.form->windowTitle().toStdString(), "Прошивка версии H1.06 для ЗК19 ");
  // Copied so that the three readouts that start empty can be checked in the same loop as the
  // fixed captions.
  std::vector<ControlText> captions = kCaptions;
  captions.insert(captions.end(), {{"Label1", ""}, {"L3", ""}, {"E1", ""}});
  for (const auto& [name, caption] : captions) EXPECT_EQ(text(f.child(name)), caption) << name;

  // The fixture's endQelvar callback counts its calls; building the form alone must make exactly
  // one.
  EXPECT_EQ(f.qelvarEnds, 1);
  EXPECT_FALSE(f.form->core().state().SerialShown);
  EXPECT_FALSE(f.child("B1")->isEnabled());
  EXPECT_TRUE(f.child<QPushButton>("B1")->toolTip().isEmpty()) << "hints are not shown";
  EXPECT_FALSE(f.child<QCheckBox>("C5")->isChecked());
  EXPECT_EQ(f.child<QListWidget>("LB")->count(), 0);
  auto* pr1 = f.child<QProgressBar>("Pr1");
  EXPECT_EQ(pr1->maximum(), 127);
  EXPECT_EQ(pr1->value(), 0);
  EXPECT_FALSE(f.child<QLineEdit>("E1")->isReadOnly());
}

// Checks the intervals and which timers run right after construction, then that enabling a timer
// through the form leaves a running one undisturbed. Only Timer1 runs from the start.
TEST(MainForm, TimersAreBuiltAsTheLogicExpects) {
  FormFixture f;
  QTimer* t1 = f.timer("Timer1");
  FineTimer* t2 = f.fineTimer("Timer2");
  FineTimer* t3 = f.fineTimer("Timer3");
  EXPECT_EQ(t1->interval(), 500);
  EXPECT_TRUE(t1->isActive());
  EXPECT_EQ(t2->interval(), 1);
  EXPECT_FALSE(t2->isActive());
  EXPECT_EQ(t3->interval(), 2);
  EXPECT_FALSE(t3->isActive());

  // Enabling a running timer must not restart its period: the removal
  // handler enables Timer1 while it runs. The next tick stays where it was
  // (a restart would put it a whole period away again).
  const int id = t1->timerId();
  t1->start();
  // About 250 of the 500 ms are then left, while a restart would put remainingTime() back near
  // 500, so the limit of 400 tells the two apart. The sleep runs no event loop, so Timer1 cannot
  // fire meanwhile and begin a new period by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  f.form->setTimerEnabled(TimerId::Timer1, true);
  EXPECT_EQ(t1->timerId(), id);
  EXPECT_LT(t1->remainingTime(), 400) << "the period was restarted";
  f.form->setTimerEnabled(TimerId::Timer1, false);
  EXPECT_FALSE(f.form->timerEnabled(TimerId::Timer1));
  f.form->setTimerEnabled(TimerId::Timer3, true);
  EXPECT_TRUE(t3->isActive());
  EXPECT_TRUE(f.form->timerEnabled(TimerId::Timer3));
}

// Every readout gets a value different from its initial one first, so a handler that reset more
// than the log would show up in the checks after the click.
TEST(MainForm, Button1ClearsTheLogAndNothingElse) {
  FormFixture f;
  f.form->show();
  f.form->setLabel1("Текущая версия прошивки F1.26");
  f.form->setL3("4000мВ");
  f.form->setE1("8F3A0C51D2E47B9610AA5EC3");
  // The maximum has to be raised first: the bar starts with 127, and QProgressBar ignores a value
  // outside its range, such as 300.
  f.form->setProgressMax(1000);
  f.form->setProgressPosition(300);
  f.form->setB1Enabled(true);
  f.form->setTitle("Прошивка версии H1.06 для квелон ЗК-19");
  f.form->appendLog("Квелон ЗК-19 подключен");
  f.form->appendLog("Сбой чтения");

  QTest::mouseClick(f.child("Button1"), Qt::LeftButton);

  EXPECT_EQ(f.child<QListWidget>("LB")->count(), 0);
  EXPECT_EQ(text(f.child("Label1")), "Текущая версия прошивки F1.26");
  EXPECT_EQ(text(f.child("L3")), "4000мВ");
  EXPECT_EQ(text(f.child("E1")), "8F3A0C51D2E47B9610AA5EC3");
  EXPECT_EQ(f.child<QProgressBar>("Pr1")->value(), 300);
  EXPECT_EQ(f.child<QProgressBar>("Pr1")->maximum(), 1000);
  EXPECT_TRUE(f.child("B1")->isEnabled());
  EXPECT_EQ(f.form->windowTitle().toStdString(), "Прошивка версии H1.06 для квелон ЗК-19");
}

// The program built with another image shows that image's version in both
// titles.
TEST(MainForm, TitlesCarryTheVersionOfTheCarriedImage) {
  // The first title is set by construction alone. The second one needs a device, so it is awaited
  // in the event loop after the plug.
  FormFixture f(nullptr, defaultFaceDir(), "H1.07");
  EXPECT_EQ(f.form->windowTitle().toStdString(), "Прошивка версии H1.07 для ЗК19 ");
  f.plugDevice();
  EXPECT_TRUE(runUntil([&] {
    return f.form->windowTitle().toStdString() == "Прошивка версии H1.07 для квелон ЗК-19";
  })) << f.form->windowTitle().toStdString();
}

// ---- Keyboard focus

TEST(MainFormFocus, TabOrderRunsAsDesignedWithOnlyB1AndButton4AsTabStops) {
  FormFixture f;
  const std::vector<std::string> order = {"B1", "Pr1",     "E1", "Button2", "Button3", "Button4",
                                          "B5", "Button6", "LB", "Button1", "C5"};
  // Qt's focus chain also links widgets that are not in the designed order, such as the window
  // itself, so only the names listed here are recorded.
  const std::set<std::string> named(order.begin(), order.end());
  std::vector<std::string> chain;
  QWidget* start = f.child("B1");
  QWidget* w = start;
  do {
    if (named.count(w->objectName().toStdString())) chain.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w != start && chain.size() < 2 * order.size());
  EXPECT_EQ(chain, order);

  std::set<std::string> tabStops;
  for (QWidget* child : f.form->findChildren<QWidget*>()) {
    // Qt::StrongFocus contains the TabFocus bit and so counts as a tab stop, while Qt::ClickFocus
    // does not.
    if (child->focusPolicy() & Qt::TabFocus) tabStops.insert(child->objectName().toStdString());
  }
  // C5 would be one too, but an invisible control must not take the focus.
  EXPECT_EQ(tabStops, (std::set<std::string>{"B1", "Button4"}));
}

// A device is plugged in so that a key press reaching a hidden control would have something to
// write to. With B1 disabled there must be no focus to begin with, and Tab must not find any
// either.
TEST(MainFormFocus, WithB1DisabledNothingTakesTheFocusAndTheSpaceBarDoesNothing) {
  FormFixture f;
  f.plugDevice();
  f.device().clearRecording();
  ASSERT_NO_FATAL_FAILURE(f.showActive());
  EXPECT_EQ(QApplication::focusWidget(), nullptr);

  QTest::keyClick(f.form->windowHandle(), Qt::Key_Space);
  QTest::keyClick(f.form->windowHandle(), Qt::Key_Tab);
  QTest::keyClick(f.form->windowHandle(), Qt::Key_Space);

  EXPECT_FALSE(f.child<QCheckBox>("C5")->isChecked());
  EXPECT_EQ(f.device().sends(), 0) << "the serial EEPROM must not be written from the keyboard";
  // A click on C5 would have put 0x33 here, so 0xFF shows that the byte was left alone.
  EXPECT_EQ(f.device().serialEeprom[252], 0xFF);
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

// B1 is enabled only after the window is active, so it takes a Tab to reach it. Button4 is a tab
// stop by policy but hidden, so Qt skips it and both Tab and Backtab come round to B1 again.
TEST(MainFormFocus, TabReachesB1OnceEnabledAndStaysThere) {
  FormFixture f;
  ASSERT_NO_FATAL_FAILURE(f.showActive());
  f.form->setB1Enabled(true);
  QWidget* b1 = f.child("B1");

  QTest::keyClick(f.form->windowHandle(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), b1);
  QTest::keyClick(f.form->windowHandle(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), b1);
  QTest::keyClick(f.form->windowHandle(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), b1);
}

// Unlike in the test above, B1 can already take the focus when the window is activated, so it gets
// it without a key press.
TEST(MainFormFocus, B1EnabledBeforeTheFirstActivationTakesTheFocus) {
  FormFixture f;
  f.form->setB1Enabled(true);
  ASSERT_NO_FATAL_FAILURE(f.showActive());
  EXPECT_EQ(QApplication::focusWidget(), f.child("B1"));
}

// ---- Service controls

// A recognisable pattern in every byte of OutReport, so that bytes a
// command must leave alone can be told from bytes it sets.
Report stalePattern() {
  Report r{};
  // Byte 0 holds 0xC0, byte 1 0xC1 and so on. Neighbouring bytes differ, so a shifted or
  // overwritten byte is noticed.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0xC0 + i);
  return r;
}

// One hidden button and the report its click must produce. Report bytes missing from `bytes` are
// expected to keep what the buffer held before, apart from the report id and the command.
struct ServiceCase {
  const char* control;
  std::uint8_t command;
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // set before the exchange
  // The command goes after the confirmed marking of byte 254 as incomplete
  // and its read-back, whose bytes it carries where it sets none of its own.
  bool markedFirst = false;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.control; }

class ServiceControl : public ::testing::TestWithParam<ServiceCase> {};

// The expected report is built in layers, each overriding the one before: the stale pattern, a
// zero report id, the read-back's bytes where a marking goes first, the command code, and last the
// case's own bytes. The order matters, since the copied read-back brings along its own command
// byte.
TEST_P(ServiceControl, SendsExactlyItsBytesOverWhatEarlierCommandsLeft) {
  const ServiceCase& c = GetParam();
  FormFixture f;
  f.plugDevice();
  // Without an open device the buttons send nothing, so the checks below would fail for the wrong
  // reason.
  ASSERT_NE(f.form->core().state().CurrentDevice, nullptr);
  // Filled after plugging, so that nothing done during the plug can overwrite the pattern before
  // the click.
  f.form->core().protocol().OutReport() = stalePattern();
  f.device().clearRecording();

  // click() needs the button enabled but not visible, which is why it works on these hidden
  // controls where a user's mouse could not reach them.
  f.child<QPushButton>(c.control)->click();

  Report expected = stalePattern();
  expected[out::kReportId] = 0;
  if (c.markedFirst) {
    const auto marking = f.device().sentOf(63);
    ASSERT_EQ(marking.size(), 1u);
    EXPECT_EQ(marking[0].bytes[out::kH3], 254);
    EXPECT_EQ(marking[0].bytes[out::kD0], 0x88);
    // The marking, its answer, the read-back and its answer: the command
    // is the fifth transfer and carries the read-back's bytes.
    const auto& transfers = f.device().transfers();
    // Only sends are counted here: the marking, the read-back and the command. The list of
    // transfers holds the answers as well, hence at least five entries, which also makes index 4
    // valid below.
    ASSERT_EQ(f.device().sends(), 3);
    ASSERT_GE(transfers.size(), 5u);
    EXPECT_EQ(transfers[0].command, 63);
    ASSERT_EQ(transfers[4].command, c.command) << "not right after the marking's read-back";
    const auto& readBack = transfers[2].bytes;
    std::copy(readBack.begin(), readBack.end(), expected.begin());
  } else {
    ASSERT_EQ(f.device().sends(), 1);
  }
  // Has to follow the copy above, which would otherwise leave the read-back's command code in
  // place.
  expected[out::kCommand] = c.command;
  for (const auto& [index, value] : c.bytes) expected[index] = value;
  const auto sent = f.device().sentOf(c.command);
  ASSERT_EQ(sent.size(), 1u);
  // The whole report is compared, so a byte the command changes without being listed in its case
  // fails too.
  EXPECT_EQ(sent[0].bytes, std::vector<std::uint8_t>(expected.begin(), expected.end()));
  EXPECT_TRUE(f.fakeBox.shown.empty());
}

// Report index of data byte n, counted from zero: D(0) is out::kD0 itself and D(12) lies twelve
// bytes further on.
constexpr std::size_t D(std::size_t n) { return out::kD0 + n; }

// Only Button2 is preceded by the marking. Button3 lists no bytes, so its report must differ from
// the pattern in nothing but the report id and the command.
INSTANTIATE_TEST_SUITE_P(
    HiddenButtons, ServiceControl,
    ::testing::Values(ServiceCase{"Button2", 28, {{D(1), 0x02}, {D(2), 0xAA}, {D(12), 0x77}}, true},
                      ServiceCase{"Button3", 65, {}},
                      ServiceCase{"Button4", 20, {{out::kH1, 0x82}}},
                      ServiceCase{"B5",
                                  77,
                                  {{out::kH1, 0x1F},
                                   {out::kH2, 0x00},
                                   {out::kH3, 0x00},
                                   {out::kH4, 0x00},
                                   {D(0), 0x01},
                                   {D(1), 0x01},
                                   {D(2), 0xBB},
                                   {D(12), 0x99}}},
                      ServiceCase{
                          "Button6", 75, {{out::kH1, 0x00}, {out::kH2, 0x60}, {out::kH3, 0x01}}}),
    [](const auto& info) { return std::string(info.param.control); });

TEST(ServiceControls, AfterEffectsOfButton4AndButton6) {
  FormFixture f;
  f.plugDevice();
  // Set by hand so that the false expected below can only come from the click.
  f.form->core().state().SerialShown = true;
  f.child<QPushButton>("Button4")->click();
  EXPECT_FALSE(f.form->core().state().SerialShown) << "the next poll must read the serial again";

  // Button4 has written into the shared report, so the pattern is laid down afresh before Button6
  // is tried.
  f.form->core().protocol().OutReport() = stalePattern();
  f.child<QPushButton>("Button6")->click();
  // The report that went out still carries the stale byte, while the buffer holds 0x77 afterwards.
  // A later command that does not set D12 itself would therefore send 0x77.
  EXPECT_EQ(f.device().sentOf(75).back().bytes[D(12)], stalePattern()[D(12)])
      << "D12 is set after the exchange";
  EXPECT_EQ(f.form->core().protocol().OutReport()[D(12)], 0x77);
}

// Follows C5 through both directions: checking it writes 0x33 and 0x11 to bytes 252 and 253, and
// unchecking writes zeros there. The first write is also compared byte for byte with the report it
// should be.
TEST(ServiceControls, C5WritesTheFlagIntoTheSerialEepromAndClearsItAgain) {
  FormFixture f;
  f.plugDevice();
  f.form->core().protocol().OutReport() = stalePattern();
  f.device().clearRecording();
  // Drops waits recorded while the device was plugged in, so that the list below holds only what
  // the click asked for.
  f.wait.waits.clear();
  auto* c5 = f.child<QCheckBox>("C5");

  c5->click();
  ASSERT_TRUE(c5->isChecked());
  EXPECT_EQ(f.device().serialEeprom[252], 0x33);
  EXPECT_EQ(f.device().serialEeprom[253], 0x11);
  ASSERT_EQ(f.device().sentOf(63).size(), 1u);
  Report expected = stalePattern();
  expected[out::kReportId] = 0;
  expected[out::kH1] = 0xA0;
  expected[out::kH2] = 0x00;
  // The write starts at byte 252 and H4 gives its length of 2, which matches the two data bytes
  // set below.
  expected[out::kH3] = 252;
  expected[out::kH4] = 2;
  expected[D(0)] = 0x33;
  expected[D(1)] = 0x11;
  expected[out::kCommand] = 63;
  EXPECT_EQ(f.device().sentOf(63)[0].bytes,
            std::vector<std::uint8_t>(expected.begin(), expected.end()));
  // Exactly one wait, of 5, belongs to the write; an extra or missing one fails the comparison.
  EXPECT_EQ(f.wait.waits, std::vector<int>{5});

  c5->click();
  ASSERT_FALSE(c5->isChecked());
  // Clearing writes 0x00 and does not restore the 0xFF that an untouched byte holds.
  EXPECT_EQ(f.device().serialEeprom[252], 0x00);
  EXPECT_EQ(f.device().serialEeprom[253], 0x00);
  EXPECT_TRUE(f.fakeBox.shown.empty());
}

TEST(ServiceControls, WithoutADeviceNothingIsSentShownOrLogged) {
  FormFixture f;
  f.form->show();
  for (const char* name : {"Button2", "Button3", "Button4", "B5", "Button6", "C5"}) {
    f.child<QAbstractButton>(name)->click();
  }
  // The loop has checked C5, so this second click unchecks it and covers the clearing write
  // without a device as well.
  f.child<QAbstractButton>("C5")->click();
  EXPECT_EQ(f.device().sends(), 0);
  EXPECT_EQ(f.child<QListWidget>("LB")->count(), 0);
  EXPECT_TRUE(f.fakeBox.shown.empty());
}

}  // namespace
}  // namespace zk::test
