// The demo on a small screen: the panel fits a 1024 x 768 screen whole,
// the two windows are placed inside the screen without the panel covering
// the window (it scrolls where it must be made smaller), and closing the
// panel ends the demo as closing the window does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/demo/demo_session.h"
#include "app/demo/device_panel.h"
#include "demo_under_test.h"
#include "fakes.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::demo {
namespace {

using namespace std::chrono_literals;

// A window's frame on Windows at 100 %: 8 pixels on each side and below,
// a title bar of 23 above them; and a task bar of 40 along the screen's
// bottom edge.
const QSize kFrame{16, 39};
const QRect kSmallScreen{0, 0, 1024, 768 - 40};

bool runUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

TEST(DemoScreen, ThePanelFitsA1024By768ScreenWithItsFrameWhateverIsArmed) {
  sim::SimBus bus;
  DevicePanel panel(bus, FirmwareImage());
  panel.show();
  // The longest texts the rows show.
  panel.findChild<QCheckBox*>(QStringLiteral("forUpdateCheck"))->setChecked(true);
  for (QSpinBox* count : panel.findChildren<QSpinBox*>()) {
    const QString name = count->objectName();
    if (!name.endsWith(QStringLiteral("Spin")) || name == u"batterySpin" || name == u"stateSpin" ||
        name == u"latencySpin")
      continue;
    count->setValue(count->maximum());
    auto* arm = panel.findChild<QPushButton*>(name.chopped(4) + QStringLiteral("Button"));
    ASSERT_NE(arm, nullptr) << name.toStdString();
    arm->click();
  }
  panel.refresh();
  QApplication::processEvents();
  const QSize framed = panel.size() + kFrame;
  EXPECT_LE(framed.width(), kSmallScreen.width()) << "panel " << panel.width() << " wide";
  EXPECT_LE(framed.height(), kSmallScreen.height()) << "panel " << panel.height() << " high";
}

struct PlacementCase {
  const char* name;
  QRect room;
  bool whole;  // there is room for the whole panel beside the window
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

// A screen of `width` x `height` pixels at `percent` scaling, in the
// logical pixels the windows are placed in, less a task bar of 40 along
// its bottom edge.
QRect screenAt(int width, int height, int percent) {
  return {0, 0, width * 100 / percent, height * 100 / percent - 40};
}

class DemoPlacement : public ::testing::TestWithParam<PlacementCase> {};

// Both whole on the screen, the panel covering none of the window: where
// the screen is too small for the whole panel, the panel is made smaller
// (it scrolls) and keeps at least a few of its rows.
TEST_P(DemoPlacement, ThePanelCoversNoneOfTheWindowOnTheScreen) {
  const PlacementCase& c = GetParam();
  // The window's frame and the panel's as they are on Windows.
  const QSize window = QSize(570, 157) + kFrame;
  const QSize panel = QSize(835, 668) + kFrame;
  const Placement at = placeWindowAndPanel(c.room, window, panel);
  const QRect windowRect(at.window, window);
  const QRect panelRect(at.panel, at.panelSize);
  EXPECT_TRUE(c.room.contains(windowRect)) << "window at " << at.window.x() << "," << at.window.y();
  EXPECT_TRUE(c.room.contains(panelRect))
      << "panel at " << at.panel.x() << "," << at.panel.y() << ", " << at.panelSize.width() << " x "
      << at.panelSize.height();
  EXPECT_FALSE(windowRect.intersects(panelRect));
  EXPECT_EQ(at.panelSize.boundedTo(panel), at.panelSize) << "larger than the panel";
  EXPECT_EQ(at.panelSize == panel, c.whole)
      << at.panelSize.width() << " x " << at.panelSize.height();
  EXPECT_GE(at.panelSize.width(), 240);
  EXPECT_GE(at.panelSize.height(), 160);
  // Of the two places beside and below the window, the one that shows
  // more of the panel.
  const QSize beside = panel.boundedTo({c.room.width() - window.width() - 8, c.room.height()});
  const QSize below = panel.boundedTo({c.room.width(), c.room.height() - window.height() - 8});
  const auto area = [](const QSize& s) { return s.isEmpty() ? 0 : s.width() * s.height(); };
  EXPECT_EQ(area(at.panelSize), std::max(area(beside), area(below)));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DemoPlacement,
    ::testing::Values(PlacementCase{"FullHd", {0, 0, 1920, 1040}, true},
                      PlacementCase{"Xga100", screenAt(1024, 768, 100), false},
                      PlacementCase{"Xga125", screenAt(1024, 768, 125), false},
                      PlacementCase{"Xga150", screenAt(1024, 768, 150), false},
                      PlacementCase{"Laptop100", screenAt(1366, 768, 100), false},
                      PlacementCase{"Laptop125", screenAt(1366, 768, 125), false},
                      PlacementCase{"Laptop150", screenAt(1366, 768, 150), false},
                      // A second monitor left of the first, its task bar at the top.
                      PlacementCase{"SmallLeftMonitor", {-1024, 40, 1024, 728}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Made smaller than its contents, the panel scrolls to every part of them,
// which keep their size.
TEST(DemoScreen, APanelMadeSmallerScrollsItsContents) {
  sim::SimBus bus;
  DevicePanel panel(bus, FirmwareImage());
  const QSize whole = panel.size();
  EXPECT_EQ(panel.maximumSize(), whole);
  panel.show();
  panel.resize(whole.width() / 2, whole.height() / 3);
  QApplication::processEvents();
  auto* scroll = panel.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->widget()->size(), whole);
  const QSize seen = scroll->viewport()->size();
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), whole.width() - seen.width());
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), whole.height() - seen.height());
}

// Shown on a screen too small for both side by side (the offscreen
// platform's 800 x 600), the panel lies beside or below the window, on
// its screen, and scrolls.
TEST(DemoScreen, ShownThePanelCoversNoneOfTheWindow) {
  test::FakeBox box;
  test::FakeWait wait;
  test::DemoUnderTest session({.box = box, .wait = wait, .transferLatency = 0us});
  session.show();
  QApplication::processEvents();
  const QRect room = session.form().screen()->availableGeometry();
  ASSERT_LT(room.width(), 570 + 8 + session.panel().maximumWidth()) << "a screen large enough";
  const QRect window = session.form().frameGeometry();
  const QRect panel = session.panel().frameGeometry();
  EXPECT_FALSE(window.intersects(panel));
  EXPECT_TRUE(room.contains(window));
  EXPECT_TRUE(room.contains(panel));
  EXPECT_EQ(session.panel().screen(), session.form().screen());
}

TEST(DemoScreen, ClosingThePanelEndsTheDemoAsClosingTheWindowDoes) {
  test::FakeBox box;
  test::FakeWait wait;
  test::DemoUnderTest session(
      {.box = box, .wait = wait, .transferLatency = 0us, .pluggedAtStart = true});
  session.show();
  ASSERT_TRUE(runUntil([&] { return session.form().core().state().CurrentDevice != nullptr; }));
  QSignalSpy ended(&session.form(), &TMForm::closed);

  session.panel().close();

  EXPECT_EQ(ended.count(), 1) << "the window's closing is what ends the demo";
  EXPECT_FALSE(session.form().isVisible());
  EXPECT_EQ(session.form().core().state().CurrentDevice, nullptr) << "FormClose ran";
}

}  // namespace
}  // namespace zk::demo
