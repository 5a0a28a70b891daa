// The notification handlers: which device becomes current, what the log
// and the window show, and what a removal stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor_fixture.h"

namespace zk::test {
namespace {

using Lines = std::vector<std::string>;

class TrackerTest : public MonitorTest {};

TEST_F(TrackerTest, ArrivalAttachesAndAnnouncesAndTheFollowingChangeDoesNotRepeatIt) {
  window.E1 = "stale";
  sim::SimHidDevice& device = plugIn();

  EXPECT_EQ(state.CurrentDevice, &device);
  EXPECT_TRUE(device.CheckedOut());
  EXPECT_TRUE(state.Announced);
  EXPECT_FALSE(state.PolledSinceAttach);
  EXPECT_EQ(window.title, kTitle);
  EXPECT_EQ(window.LB, Lines{kAttachLine});
  EXPECT_EQ(window.E1, "");

  state.SerialShown = true;
  tracker.HIDDeviceChange();  // drops the device and finds it again
  EXPECT_EQ(state.CurrentDevice, &device);
  EXPECT_FALSE(state.SerialShown);
  EXPECT_EQ(window.LB, Lines{kAttachLine});

  // A change that no longer lists it drops it.
  device.setPluggedIn(false);
  tracker.HIDDeviceChange();
  EXPECT_EQ(state.CurrentDevice, nullptr);
}

TEST_F(TrackerTest, ArrivalWithACurrentDeviceDoesNotEnumerate) {
  plugIn();
  const int before = controller.enumerations;
  state.SerialShown = state.Announced = state.PolledSinceAttach = true;
  plugIn(kMouse);
  EXPECT_EQ(controller.enumerations, before);
  EXPECT_FALSE(state.SerialShown || state.Announced || state.PolledSinceAttach);
}

TEST_F(TrackerTest, OtherProductOfTheSameVendorIsIgnoredButClearsTheSerialBox) {
  window.E1 = "21BAF00F00FFC9E354760810";
  sim::SimHidDevice& other = plugIn(kSameVendorOtherProduct);
  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_FALSE(other.CheckedOut());
  EXPECT_TRUE(window.LB.empty());
  EXPECT_EQ(window.title, "");
  EXPECT_EQ(window.E1, "");
}

TEST_F(TrackerTest, TwoMatchingDevicesAreBothCheckedOutAndTheLaterOneIsUsed) {
  sim::SimHidDevice& first = addDevice();
  sim::SimHidDevice& mouse = addDevice(kMouse);
  sim::SimHidDevice& second = addDevice();
  tracker.HIDDeviceChange();
  EXPECT_TRUE(first.CheckedOut());
  EXPECT_TRUE(second.CheckedOut());
  EXPECT_FALSE(mouse.CheckedOut());
  EXPECT_EQ(state.CurrentDevice, &second);
  EXPECT_EQ(window.LB, Lines{kAttachLine});  // announced once
}

// The removal of the current device stops everything, logged or not.
TEST_F(TrackerTest, RemovalOfTheCurrentDeviceResetsTimersProgressAndDevice) {
  for (const bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "after a poll tick" : "before any poll tick");
    window = FakeWindow{};
    state = DeviceState{};
    sim::SimHidDevice& device = plugIn();
    if (polled) poll.Timer1Timer();
    // An update in progress.
    window.setTimerEnabled(TimerId::Timer1, false);
    window.setTimerEnabled(TimerId::Timer2, true);
    window.setTimerEnabled(TimerId::Timer3, true);
    window.Pr1 = 4242;
    state.SerialShown = true;

    unplug(device);

    EXPECT_EQ(window.LB, (polled ? Lines{kAttachLine, kDetachLine} : Lines{kAttachLine}));
    EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
    EXPECT_FALSE(window.timerEnabled(TimerId::Timer2));
    EXPECT_FALSE(window.timerEnabled(TimerId::Timer3));
    EXPECT_EQ(window.Pr1, 0);
    EXPECT_EQ(state.CurrentDevice, nullptr);
    EXPECT_FALSE(state.SerialShown);
    EXPECT_FALSE(state.PolledSinceAttach);

    // The change that follows finds nothing; the poll asks for the device.
    tracker.HIDDeviceChange();
    poll.Timer1Timer();
    EXPECT_EQ(window.Label1, kConnectPrompt);
    EXPECT_FALSE(window.B1);
    // A second removal of the same object is not current any more.
    tracker.HIDRemoval(device);
    EXPECT_EQ(window.LB.size(), polled ? 2u : 1u);
  }
}

TEST_F(TrackerTest, RemovalOfAnotherDeviceDuringAnUpdateOnlyClearsSerialShown) {
  sim::SimHidDevice& device = plugIn();
  sim::SimHidDevice& mouse = addDevice(kMouse);
  poll.Timer1Timer();
  window.setTimerEnabled(TimerId::Timer1, false);
  window.setTimerEnabled(TimerId::Timer2, true);
  window.Pr1 = 300;
  state.SerialShown = true;

  unplug(mouse);
  EXPECT_FALSE(state.SerialShown);
  EXPECT_EQ(state.CurrentDevice, &device);
  tracker.HIDDeviceChange();

  EXPECT_EQ(state.CurrentDevice, &device);
  EXPECT_EQ(window.LB, Lines{kAttachLine});
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer1));
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer2));
  EXPECT_EQ(window.Pr1, 300);
}

TEST_F(TrackerTest, RemovalWithoutCurrentDeviceTouchesNothing) {
  sim::SimHidDevice& mouse = addDevice(kMouse);
  window.setTimerEnabled(TimerId::Timer1, false);
  window.setTimerEnabled(TimerId::Timer3, true);
  window.Pr1 = 7;
  state.SerialShown = true;
  unplug(mouse);
  EXPECT_FALSE(state.SerialShown);
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer1));
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer3));
  EXPECT_EQ(window.Pr1, 7);
}

TEST_F(TrackerTest, InputReportForgetsTheDeviceUntilTheNextChange) {
  sim::SimHidDevice& device = plugIn();
  poll.Timer1Timer();
  const std::uint8_t data[] = {0x11, 0x22};
  tracker.HIDDeviceData(device, 0, data);

  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_FALSE(state.SerialShown);
  EXPECT_TRUE(device.CheckedOut());
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kConnectPrompt);
  EXPECT_FALSE(window.B1);

  // Still checked out, so CheckOut refuses it; it becomes current anyway.
  tracker.HIDDeviceChange();
  EXPECT_EQ(state.CurrentDevice, &device);
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
  EXPECT_TRUE(window.B1);
}

TEST_F(TrackerTest, FormCloseLetsTheDeviceGo) {
  sim::SimHidDevice& device = plugIn();
  tracker.FormClose();
  EXPECT_EQ(state.CurrentDevice, nullptr);
  EXPECT_TRUE(device.CheckedOut());  // never checked back in
}

// The order a controller's start-up scan sends: every device arrives just
// after it was listed, then one device change.
TEST_F(TrackerTest, StartUpWithALaterArrivalAnnouncesTheDeviceTwice) {
  plugIn(kMouse);
  sim::SimHidDevice& device = plugIn();
  plugIn(kSameVendorOtherProduct);  // clears Announced
  tracker.HIDDeviceChange();
  EXPECT_EQ(window.LB, (Lines{kAttachLine, kAttachLine}));
  EXPECT_EQ(state.CurrentDevice, &device);
}

TEST_F(TrackerTest, StartUpWithTheDeviceListedLastAnnouncesItOnce) {
  plugIn(kMouse);
  sim::SimHidDevice& device = plugIn();
  tracker.HIDDeviceChange();
  EXPECT_EQ(window.LB, Lines{kAttachLine});
  EXPECT_EQ(state.CurrentDevice, &device);
}

// ---- Devices the controller could not open.

HidDeviceInfo ownRefused(const std::string& path, const std::string& id = "") {
  return HidDeviceInfo{{id, path, kVendorId, kProductId}, /*accessDenied=*/true};
}

CreateErrorAction reportCreateError(DeviceTracker& tracker, const HidDeviceInfo& info) {
  return tracker.HIDDeviceCreateError(info);
}

TEST_F(TrackerTest, CreateErrorSkipsTheDeviceAndSaysNothingUnlessItIsOursAndRefused) {
  const HidDeviceInfo silent[] = {
      {{"", "/dev/hidraw1", kVendorId, kProductId}, /*accessDenied=*/false},  // broken, not refused
      {{"", "/dev/hidraw2", kMouse.VendorID, kMouse.ProductID}, true},
      {{"", "/dev/hidraw3", kSameVendorOtherProduct.VendorID, kSameVendorOtherProduct.ProductID},
       true},
  };
  for (const HidDeviceInfo& info : silent) {
    state.SerialShown = true;
    EXPECT_EQ(reportCreateError(tracker, info), CreateErrorAction::Skip) << info.path;
    EXPECT_FALSE(state.SerialShown) << info.path;
  }
  EXPECT_TRUE(window.LB.empty());

  EXPECT_EQ(reportCreateError(tracker, ownRefused("/dev/hidraw4")), CreateErrorAction::Skip);
  EXPECT_EQ(window.LB, Lines{"Нет доступа к устройству"});
}

TEST_F(TrackerTest, RefusedOwnDeviceIsToldOncePerAttachment) {
  const Lines once{"Нет доступа к устройству"};
  // Every scan tries it again while it stays plugged in.
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  tracker.HIDDeviceChange();
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  plugIn(kMouse);
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  tracker.HIDDeviceChange();
  EXPECT_EQ(window.LB, once);

  // A second refused interface is its own attachment.
  reportCreateError(tracker, ownRefused("/dev/hidraw5"));
  EXPECT_EQ(window.LB.size(), 2u);

  // A scan that no longer reports hidraw4 (and still reports hidraw5):
  // hidraw4 is gone, so its next refusal is told again; hidraw5 is not.
  window.clearLog();
  reportCreateError(tracker, ownRefused("/dev/hidraw5"));
  tracker.HIDDeviceChange();
  reportCreateError(tracker, ownRefused("/dev/hidraw5"));
  EXPECT_TRUE(window.LB.empty());
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  EXPECT_EQ(window.LB, once);
}

// Unplugging a refused device changes nothing in the controller's list, so
// no device change marks it; its new identity does.
TEST_F(TrackerTest, RefusedDeviceReplugedUnderTheSamePathIsToldAgainByItsNewIdentity) {
  reportCreateError(tracker, ownRefused("/dev/hidraw4", "usb1-2#7"));
  reportCreateError(tracker, ownRefused("/dev/hidraw4", "usb1-2#7"));
  EXPECT_EQ(window.LB.size(), 1u);
  reportCreateError(tracker, ownRefused("/dev/hidraw4", "usb1-2#8"));
  EXPECT_EQ(window.LB, (Lines{"Нет доступа к устройству", "Нет доступа к устройству"}));
}

TEST_F(TrackerTest, RefusedDeviceThatOpensLaterIsToldAgainWhenRefusedAfterwards) {
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  tracker.HIDDeviceChange();
  // Access granted: the device opens and arrives; the scan reports no error.
  sim::SimHidDevice& device = plugIn();
  tracker.HIDDeviceChange();
  ASSERT_EQ(state.CurrentDevice, &device);
  unplug(device);
  tracker.HIDDeviceChange();
  window.clearLog();
  reportCreateError(tracker, ownRefused("/dev/hidraw4"));
  EXPECT_EQ(window.LB, Lines{"Нет доступа к устройству"});
}

}  // namespace
}  // namespace zk::test
