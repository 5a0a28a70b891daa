// The monitoring logic wired as the program wires it, over simulated
// devices and the fake controller that keeps its list in the open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device_model/sim_device.h"
#include "fake_controller.h"
#include "fakes.h"
#include "hid/hid_device.h"
#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/status_poll.h"
#include "monitor_parts.h"
#include "platform/sim_bus/sim_hid_device.h"
#include "protocol/protocol.h"
#include "texts.h"

namespace zk::test {

inline constexpr HidAttributes kMouse{0x046D, 0xC077};
inline constexpr HidAttributes kSameVendorOtherProduct{kVendorId, 0xF523};

class MonitorTest : public ::testing::Test, public MonitorParts {
 protected:
  // A device object on its own simulated device; the list keeps it.
  sim::SimHidDevice& addDevice(HidAttributes attributes = {kVendorId, kProductId}) {
    sims_.push_back(std::make_unique<sim::SimDevice>());
    return controller.add(*sims_.back(), attributes);
  }
  // The controller's order for a new device: in the list, then its arrival.
  sim::SimHidDevice& plugIn(HidAttributes attributes = {kVendorId, kProductId}) {
    sim::SimHidDevice& device = addDevice(attributes);
    tracker.HIDArrival(device);
    return device;
  }
  // Removal of one object, as a scan sends it (the object stays valid).
  void unplug(sim::SimHidDevice& device) {
    device.setPluggedIn(false);
    tracker.HIDRemoval(device);
  }

  FakeController controller{tracker};

  void SetUp() override { tracker.setController(controller); }

 private:
  std::vector<std::unique_ptr<sim::SimDevice>> sims_;
};

}  // namespace zk::test
