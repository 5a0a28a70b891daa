// The tracking handlers and the poll bound to the real HID controller over
// the simulated bus: plugging, unplugging and start-up as the program lives
// through them. The test drains the dispatcher, as the event loop would.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes.h"
#include "hid/hid_controller.h"
#include "hot_plug_scans.h"
#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/status_poll.h"
#include "monitor_parts.h"
#include "notification_tap.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/protocol.h"
#include "texts.h"

namespace zk::test {
namespace {

using sim::SimBus;
using Lines = std::vector<std::string>;

// The removals each device object got, counted as the notifications reach
// the tracker.
struct RemovalCount {
  explicit RemovalCount(DeviceTracker& tracker)
      : tap(tracker, [this](const char* what, const HidDevice* device) {
          if (std::string_view(what) == "HIDRemoval") ++removals[device];
        }) {}
  NotificationTap tap;
  std::map<const HidDevice*, int> removals;
};

class ScenarioTest : public ::testing::Test, public MonitorParts {
 protected:
  void SetUp() override { tracker.setController(controller); }

  // Ports plugged in before the program starts, then the start-up scan.
  void startWith(const std::vector<SimBus::PortId>& ports) {
    hotPlug.plugBeforeStart(ports);
    controller.requestStartupScan();
    ui.drain();
  }
  void plug(SimBus::PortId port) {
    bus.plug(port);
    ui.drain();
  }
  void unplug(SimBus::PortId port) {
    bus.unplug(port);
    ui.drain();
  }
  // An update in progress, as its start leaves the timers.
  void updateRunning() {
    window.setTimerEnabled(TimerId::Timer1, false);
    window.setTimerEnabled(TimerId::Timer2, true);
    window.setProgressPosition(2500);
  }

  SimBus bus;
  sim::ManualDispatcher ui;
  RemovalCount binding{tracker};
  HidController controller{bus, binding.tap, ui};  // closes its devices before the rest goes
  test::HotPlugScans<SimBus> hotPlug{bus, controller};
};

TEST_F(ScenarioTest, StartUpScanComesFromTheLoop) {
  bus.plug(SimBus::kDevice);
  controller.requestStartupScan();
  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_TRUE(window.LB.empty());
  ui.drain();
  EXPECT_NE(state.CurrentDevice, nullptr);
}

TEST_F(ScenarioTest, PluggingInAnnouncesOnceAndThePollIdentifiesTheDevice) {
  startWith({SimBus::kMouse});
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kConnectPrompt);

  plug(SimBus::kDevice);
  ASSERT_NE(state.CurrentDevice, nullptr);
  EXPECT_TRUE(state.CurrentDevice->CheckedOut());
  EXPECT_EQ(window.title, "Прошивка версии H1.06 для квелон ЗК-19");
  EXPECT_EQ(window.LB, Lines{kAttachLine});  // the change after the arrival adds none

  bus.device().serial = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67};
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kVersionLine);
  EXPECT_EQ(window.L3, "4000мВ");
  EXPECT_EQ(window.E1, "0123456789ABCDEF10325476");
  EXPECT_TRUE(window.B1);
  EXPECT_EQ(window.LB, Lines{kAttachLine});
}

// Every arrival after the device's own clears Announced, and the closing
// device change announces it again.
TEST_F(ScenarioTest, StartUpWithTheDevicePresent) {
  struct Row {
    std::vector<SimBus::PortId> present;
    Lines log;
  };
  const Row rows[] = {
      {{SimBus::kDevice}, {kAttachLine}},
      {{SimBus::kDevice, SimBus::kMouse}, {kAttachLine, kAttachLine}},
      {{SimBus::kDevice, SimBus::kBroken}, {kAttachLine}},  // no arrival for a device left out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.present.size());
    SimBus rowBus;
    sim::ManualDispatcher rowUi;
    FakeWindow rowWindow;
    DeviceState rowState;
    DeviceTracker rowTracker(rowState, rowWindow, "H1.06");
    HidController rowController(rowBus, rowTracker, rowUi);
    rowTracker.setController(rowController);
    for (auto port : row.present) rowBus.plug(port);
    rowController.requestStartupScan();
    rowUi.drain();

    EXPECT_EQ(rowWindow.LB, row.log);
    ASSERT_NE(rowState.CurrentDevice, nullptr);
    EXPECT_EQ(rowState.CurrentDevice, &rowController.device(0));
    EXPECT_TRUE(rowState.CurrentDevice->CheckedOut());
  }
}

TEST_F(ScenarioTest, UnpluggingLogsTheDetachStopsTheUpdateAndThePollAsksForTheDevice) {
  startWith({SimBus::kDevice, SimBus::kMouse});
  poll.Timer1Timer();
  updateRunning();
  window.LB.clear();

  unplug(SimBus::kDevice);
  EXPECT_EQ(window.LB, Lines{kDetachLine});
  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer2));
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer3));
  EXPECT_EQ(window.Pr1, 0);

  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kConnectPrompt);
  EXPECT_FALSE(window.B1);
}

TEST_F(ScenarioTest, UnpluggingBeforeAnyPollTickLogsNoDetachLine) {
  startWith({});
  plug(SimBus::kDevice);
  window.Pr1 = 9;
  unplug(SimBus::kDevice);
  EXPECT_EQ(window.LB, Lines{kAttachLine});
  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_EQ(window.Pr1, 0);
}

TEST_F(ScenarioTest, AnotherDeviceRemovedDuringAnUpdateLeavesItRunning) {
  startWith({SimBus::kDevice, SimBus::kMouse});
  poll.Timer1Timer();
  HidDevice* device = state.CurrentDevice;
  updateRunning();

  unplug(SimBus::kMouse);
  EXPECT_EQ(state.CurrentDevice, device);  // dropped and found again, silently
  EXPECT_EQ(window.LB, (Lines{kAttachLine, kAttachLine}));
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer1));
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer2));
  EXPECT_EQ(window.Pr1, 2500);
  // The next poll reads the serial number anew.
  EXPECT_FALSE(state.SerialShown);
}

// A device change finds the device anew, which counts as a new attachment
// for the detach line: only a poll tick after it makes an unplug log one.
TEST_F(ScenarioTest, DeviceFoundAgainByADeviceChangeIsDetachedSilentlyUntilTheNextTick) {
  for (const bool tickAfter : {false, true}) {
    SCOPED_TRACE(tickAfter ? "a tick after the change" : "no tick after the change");
    startWith({SimBus::kDevice, SimBus::kMouse});
    poll.Timer1Timer();
    unplug(SimBus::kMouse);  // the change after the removal finds the device again
    ASSERT_NE(state.CurrentDevice, nullptr);
    if (tickAfter) poll.Timer1Timer();
    window.LB.clear();

    unplug(SimBus::kDevice);
    EXPECT_EQ(window.LB, tickAfter ? Lines{kDetachLine} : Lines{});
    EXPECT_EQ(state.CurrentDevice, nullptr);
  }
}

// The old object of a re-plugged device stays in the list, unplugged, and
// every later change of the device set reports it removed once more.
TEST_F(ScenarioTest, ReplugedDeviceKeepsItsOldObjectWhoseRemovalsAreIgnored) {
  startWith({SimBus::kDevice});
  HidDevice* old = state.CurrentDevice;
  poll.Timer1Timer();
  unplug(SimBus::kDevice);
  plug(SimBus::kDevice);
  HidDevice* fresh = state.CurrentDevice;
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(window.LB, (Lines{kAttachLine, kDetachLine, kAttachLine}));
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kVersionLine);
  updateRunning();

  const int removalsBefore = binding.removals[old];
  // The keyboard's arrival clears Announced, so the change after it
  // announces the device once more; its removal adds nothing.
  plug(SimBus::kKeyboard);
  unplug(SimBus::kKeyboard);
  EXPECT_EQ(binding.removals[old], removalsBefore + 2);
  EXPECT_EQ(state.CurrentDevice, fresh);
  EXPECT_EQ(window.LB, (Lines{kAttachLine, kDetachLine, kAttachLine, kAttachLine}));
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer2));
  EXPECT_EQ(window.Pr1, 2500);
}

TEST_F(ScenarioTest, InputReportForgetsTheDeviceUntilTheDeviceSetChanges) {
  startWith({SimBus::kDevice});
  HidDevice* device = state.CurrentDevice;
  poll.Timer1Timer();

  ASSERT_EQ(bus.sendInput(SimBus::kDevice, {0x00, 0x5A}), 1);
  ASSERT_TRUE(ui.waitForPending(1));
  ui.drain();
  EXPECT_EQ(state.CurrentDevice, nullptr);
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kConnectPrompt);

  plug(SimBus::kMouse);
  EXPECT_EQ(state.CurrentDevice, device);
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kVersionLine);
  EXPECT_TRUE(window.B1);
}

TEST_F(ScenarioTest, RefusedDeviceIsToldOncePerAttachment) {
  bus.setOpenFault(SimBus::kDevice, sim::OpenFault::AccessDenied);
  startWith({SimBus::kDevice});
  EXPECT_EQ(window.LB, Lines{kNoAccessLine});
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kConnectPrompt);

  // Every scan tries it again; it stays told.
  plug(SimBus::kMouse);
  unplug(SimBus::kMouse);
  EXPECT_EQ(window.LB, Lines{kNoAccessLine});

  // Its unplugging changes nothing in the controller's list; plugged in
  // again, it is a new attachment.
  unplug(SimBus::kDevice);
  plug(SimBus::kDevice);
  EXPECT_EQ(window.LB, (Lines{kNoAccessLine, kNoAccessLine}));

  // Access granted (the rule installed), then plugged in again.
  bus.setOpenFault(SimBus::kDevice, sim::OpenFault::None);
  unplug(SimBus::kDevice);
  plug(SimBus::kDevice);
  EXPECT_EQ(window.LB, (Lines{kNoAccessLine, kNoAccessLine, kAttachLine}));
  ASSERT_NE(state.CurrentDevice, nullptr);
}

TEST_F(ScenarioTest, OtherProductOfTheVendorIsNeverUsed) {
  startWith({SimBus::kOtherProduct});
  window.E1 = "0000";
  plug(SimBus::kMouse);
  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_TRUE(window.LB.empty());
  EXPECT_EQ(window.E1, "");
}

}  // namespace
}  // namespace zk::test
