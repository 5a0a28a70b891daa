// The controller's scan rules, over the simulated bus with a dispatcher the
// test drains by hand (the test is the event loop).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_controller.h"
#include "hot_plug_scans.h"
#include "notification_log.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "platform/sim_bus/sim_bus.h"
#include "platform/sim_bus/sim_hid_device.h"
#include "protocol/report_layout.h"

namespace zk {
namespace {

using sim::OpenFault;
using sim::SimBus;
using Lines = std::vector<std::string>;

std::string nameOf(const HidDevice& device) {
  const std::string& path = static_cast<const HidController::Device&>(device).info().path;
  return path.substr(path.find('/') + 1);
}

// Records every notification as a line; hooks let a test act inside one.
class HidControllerTest : public ::testing::Test {
 protected:
  void plugBeforeStart(const std::vector<SimBus::PortId>& ports) { hotPlug.plugBeforeStart(ports); }
  void startWith(const std::vector<SimBus::PortId>& ports) {
    plugBeforeStart(ports);
    controller->requestStartupScan();
    ui.drain();
  }
  HidController::Device* find(const std::string& name) {
    for (std::size_t i = 0; i < controller->deviceCount(); ++i) {
      if (nameOf(controller->device(i)) == name) return &controller->device(i);
    }
    return nullptr;
  }
  // As the program does: its own devices are checked out on arrival.
  void checkOutOnArrival(const std::string& name) {
    events.onArrival = [this, name](HidDevice& device) {
      if (nameOf(device) == name) controller->CheckOut(device);
    };
  }

  SimBus bus;
  sim::ManualDispatcher ui;
  test::NotificationLog events{nameOf};
  std::unique_ptr<HidController> controller = std::make_unique<HidController>(bus, events, ui);
  test::HotPlugScans<SimBus> hotPlug{bus, *controller};
};

TEST_F(HidControllerTest, StartupScanRunsFromTheLoopAndAppendsEachDeviceBeforeItsArrival) {
  std::vector<std::size_t> listSizeAtArrival;
  events.onArrival = [&](HidDevice& device) {
    listSizeAtArrival.push_back(controller->deviceCount());
    EXPECT_EQ(&controller->device(controller->deviceCount() - 1), &device);
    EXPECT_TRUE(device.PluggedIn());
  };
  plugBeforeStart({SimBus::kDevice, SimBus::kMouse, SimBus::kBroken, SimBus::kKeyboard});
  controller->requestStartupScan();
  EXPECT_TRUE(events.log.empty());  // nothing before the loop runs

  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"arrival zk19", "arrival mouse", "error sim/broken",
                                  "arrival keyboard", "change"}));
  EXPECT_EQ(listSizeAtArrival, (std::vector<std::size_t>{1, 2, 3}));
}

TEST_F(HidControllerTest, StartupScanWithoutDevicesStillSendsTheDeviceChange) {
  startWith({});
  EXPECT_EQ(events.take(), Lines{"change"});
}

TEST_F(HidControllerTest, RemovalsRunFromTheListsEndBeforeArrivalsAndOneChangeFollows) {
  startWith({SimBus::kDevice, SimBus::kMouse, SimBus::kKeyboard});
  events.take();
  events.onRemoval = [](HidDevice& device) {
    EXPECT_FALSE(device.PluggedIn());  // marked and closed before the notification
    std::uint8_t report[25] = {};
    EXPECT_FALSE(device.GetFeature(report));
  };

  // Three changes before the loop runs fold into one scan, which sees them
  // all.
  bus.unplug(SimBus::kDevice);
  bus.unplug(SimBus::kKeyboard);
  bus.plug(SimBus::kOtherProduct);
  EXPECT_EQ(ui.drain(), 1);
  EXPECT_EQ(events.take(),
            (Lines{"removal keyboard", "removal zk19", "arrival zk-other", "change"}));
  // Not checked out, so dropped.
  EXPECT_EQ(controller->deviceCount(), 2u);

  controller->scan();
  EXPECT_TRUE(events.log.empty());
}

TEST_F(HidControllerTest, ScanAskedForWhileNotificationsRunIsIgnored) {
  bool nested = false;
  events.onArrival = [&](HidDevice&) {
    if (nested) return;
    nested = true;
    bus.plug(SimBus::kMouse);  // posts a scan
    controller->scan();        // as a broadcast handled right here
    ui.runOne();               // as a nested message loop running the posted one
  };
  plugBeforeStart({SimBus::kDevice});
  controller->requestStartupScan();
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"arrival zk19", "change"}));
  EXPECT_FALSE(find("mouse"));

  // The next change of the device set finds the mouse as well.
  bus.plug(SimBus::kKeyboard);
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"arrival mouse", "arrival keyboard", "change"}));
}

TEST_F(HidControllerTest, CheckOutReservesAPluggedInDeviceOnce) {
  startWith({SimBus::kDevice, SimBus::kMouse});
  events.take();
  HidDevice& zk19 = *find("zk19");
  EXPECT_TRUE(controller->CheckOut(zk19));
  EXPECT_TRUE(zk19.CheckedOut());
  EXPECT_FALSE(controller->CheckOut(zk19));

  bus.unplug(SimBus::kMouse);
  events.onRemoval = [&](HidDevice& device) {
    EXPECT_FALSE(controller->CheckOut(device));
    EXPECT_FALSE(device.CheckedOut());
  };
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"removal mouse", "change"}));

  sim::SimDevice other;
  sim::SimHidDevice foreign(other);
  EXPECT_FALSE(controller->CheckOut(foreign));  // not one of the controller's
}

// The same with a back end that names a re-plugged interface as before (as
// Windows does with its path): the old object, unplugged, is not taken for
// the new attachment.
class CheckedOutDevice : public HidControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CheckedOutDevice, StaysAfterUnplugAndIsReportedAtEveryLaterScan) {
  bus.reuseIdentity(SimBus::kDevice, GetParam());
  checkOutOnArrival("zk19");
  startWith({SimBus::kDevice});
  HidController::Device* old = find("zk19");
  std::uint8_t report[25] = {};
  report[out::kCommand] = sim::op::kReadBattery;
  ASSERT_TRUE(old->SetFeature(report));
  events.take();

  bus.unplug(SimBus::kDevice);
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"removal zk19", "change"}));
  EXPECT_EQ(controller->deviceCount(), 1u);
  EXPECT_EQ(&controller->device(0), old);
  EXPECT_FALSE(old->PluggedIn());
  EXPECT_TRUE(old->CheckedOut());
  EXPECT_EQ(old->FeatureReportByteLength(), 25);  // kept from the open
  EXPECT_FALSE(old->SetFeature(report));

  // Any later change reports the old object removed again.
  bus.plug(SimBus::kMouse);
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"removal zk19", "arrival mouse", "change"}));

  // Plugged in again: a new object with its own arrival; the old one stays.
  bus.plug(SimBus::kDevice);
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"removal zk19", "arrival zk19", "change"}));
  ASSERT_EQ(controller->deviceCount(), 3u);
  EXPECT_EQ(&controller->device(0), old);
  HidController::Device& fresh = controller->device(2);
  EXPECT_NE(&fresh, old);
  EXPECT_TRUE(fresh.CheckedOut());
  EXPECT_TRUE(fresh.SetFeature(report));
  EXPECT_FALSE(old->SetFeature(report));

  // The old object is never enumerated again.
  controller->Enumerate();
  EXPECT_EQ(events.take(), (Lines{"enumerate mouse 1", "enumerate zk19 2"}));
}

INSTANTIATE_TEST_SUITE_P(Identity, CheckedOutDevice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ReusedOnReplug" : "NewOnReplug";
                         });

TEST_F(HidControllerTest, DeviceThatVanishesByItselfIsRemovedAtTheNextScan) {
  checkOutOnArrival("zk19");
  startWith({SimBus::kDevice});
  events.take();
  HidDevice& zk19 = *find("zk19");

  bus.device().disappearAfter(1);
  std::uint8_t report[25] = {};
  zk19.SetFeature(report);  // the device goes during this transfer
  EXPECT_FALSE(bus.plugged(SimBus::kDevice));
  EXPECT_FALSE(zk19.GetFeature(report));
  EXPECT_TRUE(zk19.PluggedIn());  // until the scan
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"removal zk19", "change"}));

  bus.plug(SimBus::kDevice);  // back after a power cycle
  ui.drain();
  EXPECT_TRUE(bus.device().present());
  EXPECT_TRUE(controller->device(1).GetFeature(report));
}

// Unplugged and plugged in again before a scan ran, under an identity the
// system gives again (Windows names an interface by its path): the scans
// find it listed as before and keep the handle, which is dead. The first
// transfer that finds it dead makes the controller drop it and scan, and
// the device is opened anew; where another scan runs first, that one does
// it, and the controller's own then finds nothing to do.
class DeadHandle : public HidControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeadHandle, IsDroppedAndTheInterfaceUnderItsPathOpenedAnew) {
  const bool otherScanFirst = GetParam();
  bus.reuseIdentity(SimBus::kDevice);
  checkOutOnArrival("zk19");
  startWith({SimBus::kDevice});
  std::uint8_t report[25] = {};
  report[out::kCommand] = sim::op::kReadBattery;
  {
    HidController::Device* old = find("zk19");
    ASSERT_TRUE(old->SetFeature(report));
    events.take();

    bus.unplug(SimBus::kDevice);
    bus.plug(SimBus::kDevice);
    ui.drain();
    EXPECT_EQ(events.take(), Lines{});  // listed as before
    const int opens = bus.opens(SimBus::kDevice);
    EXPECT_FALSE(old->SetFeature(report));
    EXPECT_FALSE(old->GetFeature(report));
    if (otherScanFirst) controller->scan();
    ui.drain();
    EXPECT_EQ(events.take(), (Lines{"removal zk19", "arrival zk19", "change"}));
    EXPECT_EQ(bus.opens(SimBus::kDevice), opens + 1);
    EXPECT_FALSE(old->PluggedIn());
    HidController::Device* fresh = &controller->device(controller->deviceCount() - 1);
    ASSERT_NE(fresh, old);
    EXPECT_TRUE(fresh->CheckedOut());
    EXPECT_TRUE(fresh->SetFeature(report));
    EXPECT_TRUE(fresh->GetFeature(report));
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, DeadHandle, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnotherScanFirst" : "TheControllersOwnScan";
                         });

TEST_F(HidControllerTest, EnumerateVisitsPluggedInDevicesInListOrderAndStopsOnFalse) {
  startWith({SimBus::kDevice, SimBus::kMouse, SimBus::kOtherProduct, SimBus::kKeyboard});
  events.take();

  controller->Enumerate();
  EXPECT_EQ(events.take(), (Lines{"enumerate zk19 0", "enumerate mouse 1", "enumerate zk-other 2",
                                  "enumerate keyboard 3"}));

  events.onEnumerate = [](HidDevice& device) { return device.Attributes().ProductID != 0xF523; };
  controller->Enumerate();
  EXPECT_EQ(events.take(),
            (Lines{"enumerate zk19 0", "enumerate mouse 1", "enumerate zk-other 2"}));
}

// ---- Creation errors

struct CreateErrorCase {
  const char* name;
  CreateErrorAction action;
  int failingOpens;  // -1: every open fails
  Lines startup;     // notifications of the start-up scan
  int opens;         // of the failing port in that scan
};
void PrintTo(const CreateErrorCase& c, std::ostream* os) { *os << c.name; }

class CreateErrorTest : public HidControllerTest,
                        public ::testing::WithParamInterface<CreateErrorCase> {};

TEST_P(CreateErrorTest, StartupScan) {
  const CreateErrorCase& c = GetParam();
  events.onError = c.action;
  std::string reported;
  controller->setErrorHandler([&](const std::string& error) { reported = error; });
  const auto port = SimBus::kBroken;
  bus.setOpenFault(port, OpenFault::Fails, c.failingOpens);
  startWith({SimBus::kMouse, port, SimBus::kKeyboard});
  EXPECT_EQ(events.take(), c.startup);
  EXPECT_EQ(bus.opens(port), c.opens);
  EXPECT_EQ(reported.empty(), c.action != CreateErrorAction::Abort);
  EXPECT_EQ(controller->lastError(), reported);
}

const Lines kSkipped = {"arrival mouse", "error sim/broken", "arrival keyboard", "change"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateErrorTest,
    ::testing::Values(CreateErrorCase{"HandledIsLeftOut", CreateErrorAction::Skip, -1, kSkipped, 1},
                      CreateErrorCase{"RetryOpensAgainAtOnce",
                                      CreateErrorAction::Retry,
                                      1,
                                      {"arrival mouse", "error sim/broken", "arrival broken",
                                       "arrival keyboard", "change"},
                                      2},
                      CreateErrorCase{
                          "RetryIsBounded",
                          CreateErrorAction::Retry,
                          -1,
                          {"arrival mouse", "error sim/broken", "error sim/broken",
                           "error sim/broken", "error sim/broken", "arrival keyboard", "change"},
                          HidController::kMaxOpenAttempts},
                      // The scan ends with the controller's error: no later arrival, no change.
                      CreateErrorCase{"UnhandledEndsTheScan",
                                      CreateErrorAction::Abort,
                                      -1,
                                      {"arrival mouse", "error sim/broken"},
                                      1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidControllerTest, LeftOutDeviceIsTriedAgainAtEveryLaterScanAndArrivesOnceItOpens) {
  bus.setOpenFault(SimBus::kBroken, OpenFault::Fails, 2);
  startWith({SimBus::kBroken});
  EXPECT_EQ(events.take(), (Lines{"error sim/broken", "change"}));

  bus.plug(SimBus::kMouse);
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"arrival mouse", "error sim/broken", "change"}));

  bus.plug(SimBus::kKeyboard);
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"arrival broken", "arrival keyboard", "change"}));
  EXPECT_EQ(bus.opens(SimBus::kBroken), 3);
}

TEST_F(HidControllerTest, AccessRefusedIsToldApartFromOtherOpenFailures) {
  bus.setOpenFault(SimBus::kDevice, OpenFault::AccessDenied);
  startWith({SimBus::kDevice, SimBus::kBroken, SimBus::kLocked});
  EXPECT_EQ(events.take(), (Lines{"error sim/zk19 denied", "error sim/broken",
                                  "error sim/locked denied", "change"}));
  EXPECT_EQ(events.failed.front().VendorID, kVendorId);
  EXPECT_EQ(events.failed.front().ProductID, kProductId);
}

// ---- Input reports

class InputReportTest : public HidControllerTest {
 protected:
  void SetUp() override {
    checkOutOnArrival("zk19");
    startWith({SimBus::kDevice, SimBus::kKeyboard});
    events.take();
  }
};

TEST_F(InputReportTest, ReportsOfACheckedOutDeviceArriveOnTheLoopOneAtATime) {
  bus.device().emitInputReport({0, 7, 8});
  bus.sendInput(SimBus::kDevice, {3, 1});

  // The reader hands over the first report and waits for it to be handled
  // before it reads the second.
  ASSERT_TRUE(ui.waitForPending(1));
  EXPECT_EQ(bus.pendingInput(SimBus::kDevice), 1u);
  EXPECT_TRUE(events.log.empty());  // only the loop delivers
  ui.runOne();
  EXPECT_EQ(events.take(), Lines{"data zk19 id 0: 7 8"});

  ASSERT_TRUE(ui.waitForPending(1));
  EXPECT_EQ(bus.pendingInput(SimBus::kDevice), 0u);
  ui.runOne();
  EXPECT_EQ(events.take(), Lines{"data zk19 id 3: 1"});
}

TEST_F(InputReportTest, DeviceThatIsNotCheckedOutHasNoReader) {
  EXPECT_EQ(bus.sendInput(SimBus::kKeyboard, {1, 2}), 1);  // its handle is open
  bus.sendInput(SimBus::kDevice, {0, 9});
  ASSERT_TRUE(ui.waitForPending(1));
  ui.drain();
  EXPECT_EQ(events.take(), Lines{"data zk19 id 0: 9"});
  EXPECT_EQ(bus.pendingInput(SimBus::kKeyboard), 1u);  // nobody read it
}

TEST_F(InputReportTest, ReportHandedOverBeforeAnUnplugIsStillDelivered) {
  bus.sendInput(SimBus::kDevice, {0, 1});
  ASSERT_TRUE(ui.waitForPending(1));
  bus.unplug(SimBus::kDevice);  // its scan is queued behind the report
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"data zk19 id 0: 1", "removal zk19", "change"}));
}

TEST_F(InputReportTest, ReportStillQueuedAtTheRemovalIsDropped) {
  bus.onChange = nullptr;
  bus.sendInput(SimBus::kDevice, {0, 2});
  ASSERT_TRUE(ui.waitForPending(1));
  bus.unplug(SimBus::kDevice);
  controller->scan();  // ahead of the queued report; stops the reader
  ui.drain();
  EXPECT_EQ(events.take(), (Lines{"removal zk19", "change"}));
}

TEST_F(InputReportTest, ControllerCanGoWhileAReportWaitsForTheLoop) {
  bus.sendInput(SimBus::kDevice, {0, 1});
  ASSERT_TRUE(ui.waitForPending(1));
  controller.reset();  // joins the reader; the queued task must not run into it
  bus.onChange = nullptr;
  ui.drain();
  EXPECT_TRUE(events.log.empty());
}

TEST(SimHidDeviceTest, TransfersFailWhileUnpluggedOrGone) {
  sim::SimDevice dev;
  sim::SimHidDevice object(dev);
  EXPECT_EQ(object.Attributes().VendorID, 0xFF4D);
  EXPECT_EQ(object.Attributes().ProductID, 0xF522);
  EXPECT_TRUE(object.PluggedIn());
  EXPECT_FALSE(object.CheckedOut());

  std::array<std::uint8_t, 25> out{};
  out[sim::wire::kCommand] = sim::op::kReadBattery;
  EXPECT_TRUE(object.SetFeature(out));
  object.setPluggedIn(false);
  EXPECT_FALSE(object.SetFeature(out));
  EXPECT_EQ(dev.sends(), 1);  // an unplugged object never reaches the device
  EXPECT_EQ(object.FeatureReportByteLength(), 25);

  object.setPluggedIn(true);
  dev.unplug();
  EXPECT_FALSE(object.SetFeature(out));
  EXPECT_TRUE(object.PluggedIn());  // until the controller marks it

  object.setAttributes({0xFF4D, 0x0001});
  object.setCheckedOut(true);
  EXPECT_EQ(object.Attributes().ProductID, 0x0001);
  EXPECT_TRUE(object.CheckedOut());
}

}  // namespace
}  // namespace zk
