// The demo on a small screen: the panel fits a 1024 x 768 screen whole,
// the two windows are placed inside the screen, and closing the panel ends
// the demo as closing the window does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRect>
#include <QSignalSpy>
#include <QSpinBox>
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
  bool sideBySide;  // there is room for both, next to each other
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class DemoPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(DemoPlacement, BothWindowsLieWholeOnTheScreen) {
  const PlacementCase& c = GetParam();
  // The window's frame and the panel's as they are on Windows.
  const QSize window = QSize(570, 157) + kFrame;
  const QSize panel = QSize(835, 668) + kFrame;
  const Placement at = placeWindowAndPanel(c.room, window, panel);
  const QRect windowRect(at.window, window);
  const QRect panelRect(at.panel, panel);
  EXPECT_TRUE(c.room.contains(windowRect)) << "window at " << at.window.x() << "," << at.window.y();
  EXPECT_TRUE(c.room.contains(panelRect)) << "panel at " << at.panel.x() << "," << at.panel.y();
  if (c.sideBySide) {
    EXPECT_FALSE(windowRect.intersects(panelRect));
    EXPECT_EQ(windowRect.top(), panelRect.top());
    EXPECT_LT(windowRect.right(), panelRect.left());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DemoPlacement,
    ::testing::Values(PlacementCase{"FullHd", {0, 0, 1920, 1040}, true},
                      PlacementCase{"Laptop", {0, 0, 1366, 728}, false},
                      PlacementCase{"Small", kSmallScreen, false},
                      // A second monitor left of the first, its task bar at the top.
                      PlacementCase{"SmallLeftMonitor", {-1024, 40, 1024, 728}, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
