// The update wired as the program wires it (protocol, tracking, poll and
// update over one DeviceState), in front of a simulated device, with a
// message loop the test turns by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_contract.h"
#include "device_model/sim_device.h"
#include "fake_controller.h"
#include "fakes.h"
#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/status_poll.h"
#include "monitor_parts.h"
#include "platform/sim_bus/sim_hid_device.h"
#include "protocol/protocol.h"
#include "test_images.h"
#include "texts.h"
#include "update/firmware_image.h"
#include "update/firmware_update.h"

namespace zk::test {

inline constexpr int kBlocks = 6656;
inline constexpr std::uint8_t kIncomplete = contract::kFirmwareIncomplete;

class UpdateRig : public ::testing::Test, public MonitorParts {
 public:
  explicit UpdateRig(std::span<const std::uint8_t> image = TestImage()) : image(image) {
    tracker.setController(controller);
    tracker.setCurrentDeviceChanged([this] { update.CurrentDeviceChanged(); });
    // Unplugging is noticed by the controller's next scan, which the
    // message loop delivers: between timer ticks or inside a modal box.
    device.onDisconnect = [this] { removalPending = true; };
    box.onShow = [this](const ShownBox&) { nestedLoop(); };
  }

  // ---- The device set.

  // A new device object for the device, its arrival and the device change
  // that follows, as the controller reports a plug-in.
  void plugIn() {
    tracker.HIDArrival(controller.add(device));
    tracker.HIDDeviceChange();
  }
  sim::SimHidDevice& object() { return *controller.objects.back(); }

  void deliverNotifications() {
    if (!removalPending) return;
    removalPending = false;
    object().setPluggedIn(false);
    tracker.HIDRemoval(object());
    tracker.HIDDeviceChange();
  }

  // ---- The message loop.

  // One turn: pending notifications, then a tick of the timer that runs.
  // Afterwards exactly one of the three timers runs.
  void turn() {
    deliverNotifications();
    if (window.timerEnabled(TimerId::Timer2)) {
      ++timer2Ticks;
      const int before = device.receivedOf(sim::op::kWriteBlock);
      update.Timer2Timer();
      blocksPerTick.push_back(device.receivedOf(sim::op::kWriteBlock) - before);
      if (afterTimer2Tick) afterTimer2Tick(timer2Ticks);
    } else if (window.timerEnabled(TimerId::Timer3)) {
      ++timer3Ticks;
      update.Timer3Timer();
    } else if (window.timerEnabled(TimerId::Timer1)) {
      poll.Timer1Timer();
    }
    expectOneTimer();
  }

  // What a modal box's own message loop does: it delivers notifications
  // and lets every running timer tick once.
  void nestedLoop() {
    deliverNotifications();
    if (window.timerEnabled(TimerId::Timer3)) update.Timer3Timer();
    if (window.timerEnabled(TimerId::Timer2)) update.Timer2Timer();
    if (window.timerEnabled(TimerId::Timer1)) poll.Timer1Timer();
  }

  void expectOneTimer() {
    EXPECT_EQ(window.timersRunning(), 1) << "Timer1 " << window.timerEnabled(TimerId::Timer1)
                                         << " Timer2 " << window.timerEnabled(TimerId::Timer2)
                                         << " Timer3 " << window.timerEnabled(TimerId::Timer3);
  }

  // Plugs the device in and polls until B1 is armed.
  void attach() {
    plugIn();
    turn();
    ASSERT_TRUE(window.B1) << "poll did not arm B1";
  }

  // Presses B1 and turns the loop while the update's timers run.
  void runUpdate() {
    timer2Ticks = timer3Ticks = 0;
    blocksPerTick.clear();
    update.B1Click();
    expectOneTimer();
    for (int guard = 0; guard < 200 && (window.timerEnabled(TimerId::Timer2) ||
                                        window.timerEnabled(TimerId::Timer3));
         ++guard)
      turn();
    ASSERT_FALSE(window.timerEnabled(TimerId::Timer2) || window.timerEnabled(TimerId::Timer3))
        << "update did not end";
  }

  bool flashHoldsImage() const { return !sim::firstFlashDifference(device, image).has_value(); }
  bool logged(const std::string& line) const {
    return std::find(window.LB.begin(), window.LB.end(), line) != window.LB.end();
  }
  int boxes(const std::string& text) const {
    return static_cast<int>(std::count_if(box.shown.begin(), box.shown.end(),
                                          [&](const ShownBox& b) { return b.text == text; }));
  }

  std::span<const std::uint8_t> image;
  sim::SimDevice device;
  FirmwareUpdate update{state, protocol, window, box, image};
  FakeController controller{tracker};

  bool removalPending = false;
  int timer2Ticks = 0;
  int timer3Ticks = 0;
  std::vector<int> blocksPerTick;
  std::function<void(int tick)> afterTimer2Tick;
};

// The first `count` sends from the first send of `command` on fail.
inline void failSendsOfFirst(sim::SimDevice& device, std::uint8_t command, int count) {
  device.beforeTransfer = [&device, command, count, armed = false](sim::TransferKind kind,
                                                                   std::uint8_t sent) mutable {
    if (armed || kind != sim::TransferKind::Send || sent != command) return;
    armed = true;
    device.failNextSends(count);
  };
}

}  // namespace zk::test
