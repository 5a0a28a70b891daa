// The controller factories in a Qt event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "notification_log.h"
#include "platform/qt/qt_hid.h"
#include "platform/qt/qt_hid_stack.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk {
namespace {

using Lines = std::vector<std::string>;

// QCoreApplication keeps references to argc and argv, so they are statics declared before it and
// outlive it. The first call builds the one application a process may have; later tests share it.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_platform_qt";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

// Delivers what is already posted and returns without waiting for more, so a test that depends on
// another thread must call it repeatedly.
void runLoop() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

TEST(QtHidTest, SimControllerScansFromTheEventLoop) {
  sim::SimBus bus;
  test::NotificationLog events;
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
  test::NotificationLog events;
  bus.plug(sim::SimBus::kDevice);
  auto controller = createSimHidController(bus, events, &app());
  events.onArrival = [&](HidDevice& device) {
    if (device.Attributes().VendorID == kVendorId) controller->CheckOut(device);
  };
  runLoop();
  events.take();

  bus.device().emitInputReport({0, 1, 2});
  // Bounds a hang only.
  const QDeadlineTimer limit(10000);
  while (events.log.empty() && !limit.hasExpired()) {
    runLoop();
    std::this_thread::yield();
  }
  EXPECT_EQ(events.take(), Lines{"data sim/zk19 id 0: 1 2"});
  EXPECT_EQ(events.dataThread, std::this_thread::get_id());
}

TEST(QtHidTest, SystemControllerStartsAndScansThisMachine) {
  test::NotificationLog events;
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
    // The inner scope destroys the dispatcher while its task is still queued; the flag lives
    // outside it, so a task that ran late could still be seen.
    QtUiDispatcher ui(&app());
    ui.post([&] { ran = true; });
  }
  runLoop();
  EXPECT_FALSE(ran);

  // The counterpart: with the dispatcher alive the same post does run, so the check above cannot
  // pass merely because the loop delivers nothing.
  QtUiDispatcher ui(&app());
  ui.post([&] { ran = true; });
  runLoop();
  EXPECT_TRUE(ran);
}

// The bus, counting the scans (each lists the interfaces once).
class CountingBackend final : public HidBackend {
 public:
  explicit CountingBackend(sim::SimBus& bus) : bus_(bus) {}
  std::vector<HidInterfaceInfo> listInterfaces() override {
    ++lists;
    return bus_.listInterfaces();
  }
  HidOpenResult open(const HidInterfaceInfo& info) override { return bus_.open(info); }
  int lists = 0;

 private:
  sim::SimBus& bus_;
};

// A hot-plug source the test fires by hand.
struct HandSource final : HotPlugSource {
  // Moves the stack's callback into the test's own function object, which must outlive this source
  // because the destructor clears it.
  explicit HandSource(std::function<void()>& fire, std::function<void()> changed) : fire_(fire) {
    fire_ = std::move(changed);
  }
  ~HandSource() override { fire_ = nullptr; }
  std::function<void()>& fire_;
};

// Whatever the back end, hot-plug events that come before the scan they
// ask for has run are one scan; an event after it asks for the next; a
// scan still posted when the stack goes never runs.
TEST(QtHidTest, HotPlugEventsFoldIntoOnePostedScan) {
  sim::SimBus bus;
  CountingBackend backend(bus);
  test::NotificationLog events;
  std::function<void()> fire;
  const HotPlugFactory hand = [&fire](std::function<void()> changed) {
    return std::make_unique<HandSource>(fire, std::move(changed));
  };
  auto stack = std::make_unique<QtHidStack>(backend, hand, events, &app(), nullptr);
  ASSERT_TRUE(fire);
  runLoop();
  EXPECT_EQ(backend.lists, 1) << "the start-up scan";

  bus.plug(sim::SimBus::kDevice);
  for (int i = 0; i < 3; ++i) fire();
  EXPECT_EQ(backend.lists, 1) << "posted, not run at once";
  runLoop();
  EXPECT_EQ(backend.lists, 2);
  EXPECT_EQ(events.take(), (Lines{"change", "arrival sim/zk19", "change"}));

  fire();
  runLoop();
  EXPECT_EQ(backend.lists, 3) << "an event after the scan asks for another";

  fire();
  stack.reset();
  EXPECT_FALSE(fire) << "the source goes with the stack";
  runLoop();
  EXPECT_EQ(backend.lists, 3);
}

}  // namespace
}  // namespace zk
