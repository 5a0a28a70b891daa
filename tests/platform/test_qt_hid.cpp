// The controller factories in a Qt event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/qt_hid.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk {
namespace {

using Lines = std::vector<std::string>;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_platform_qt";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

class Recorder final : public HidNotifications {
 public:
  bool HIDEnumerate(HidDevice&, int) override { return true; }
  void HIDArrival(HidDevice& device) override {
    log.push_back("arrival " + name(device));
    if (controller && device.Attributes().VendorID == kVendorId) controller->CheckOut(device);
  }
  void HIDRemoval(HidDevice& device) override { log.push_back("removal " + name(device)); }
  void HIDDeviceChange() override { log.push_back("change"); }
  CreateErrorAction HIDDeviceCreateError(const HidDeviceInfo& info) override {
    log.push_back("error " + info.path);
    return CreateErrorAction::Skip;
  }
  void HIDDeviceData(HidDevice& device, std::uint8_t, std::span<const std::uint8_t>) override {
    log.push_back("data " + name(device));
    dataThread = std::this_thread::get_id();
  }
  static std::string name(HidDevice& device) {
    return static_cast<HidController::Device&>(device).info().path;
  }
  Lines take() {
    Lines taken;
    taken.swap(log);
    return taken;
  }
  Lines log;
  HidDeviceController* controller = nullptr;
  std::thread::id dataThread;
};

void runLoop() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

TEST(QtHidTest, SimControllerScansFromTheEventLoop) {
  sim::SimBus bus;
  Recorder events;
  bus.plug(sim::SimBus::kDevice);  // plugged in before the program starts
  auto controller = createSimHidController(bus, events, &app());
  EXPECT_TRUE(events.log.empty());  // the start-up scan waits for the loop

  runLoop();
  EXPECT_EQ(events.take(), (Lines{"arrival sim/zk19", "change"}));

  bus.plug(sim::SimBus::kMouse);
  EXPECT_TRUE(events.log.empty());
  runLoop();
  EXPECT_EQ(events.take(), (Lines{"arrival sim/mouse", "change"}));

  controller.reset();
  EXPECT_FALSE(bus.onChange);  // unbound with the controller
}

TEST(QtHidTest, InputReportsAreHandledOnTheGuiThread) {
  sim::SimBus bus;
  Recorder events;
  bus.plug(sim::SimBus::kDevice);
  auto controller = createSimHidController(bus, events, &app());
  events.controller = controller.get();
  runLoop();
  events.take();

  bus.device().emitInputReport({0, 1, 2});
  // Bounds a hang only.
  const QDeadlineTimer limit(10000);
  while (events.log.empty() && !limit.hasExpired()) {
    runLoop();
    std::this_thread::yield();
  }
  EXPECT_EQ(events.take(), Lines{"data sim/zk19"});
  EXPECT_EQ(events.dataThread, std::this_thread::get_id());
}

TEST(QtHidTest, SystemControllerStartsAndScansThisMachine) {
  Recorder events;
  auto controller = createSystemHidController(events, &app());
  runLoop();
  // Every present interface arrives or fails to open, then one change.
  ASSERT_FALSE(events.log.empty());
  EXPECT_EQ(events.log.back(), "change");
  EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "change"), 1);
  for (const auto& line : events.log) EXPECT_EQ(line.rfind("removal", 0), std::string::npos);
}

TEST(QtHidTest, TasksQueuedWhenTheDispatcherGoesAreDropped) {
  bool ran = false;
  {
    QtUiDispatcher ui(&app());
    ui.post([&] { ran = true; });
  }
  runLoop();
  EXPECT_FALSE(ran);

  QtUiDispatcher ui(&app());
  ui.post([&] { ran = true; });
  runLoop();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zk
