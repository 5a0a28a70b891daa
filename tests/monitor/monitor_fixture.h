// The monitoring logic wired as the program wires it, over simulated
// devices and a small controller that keeps its list in the open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes.h"
#include "monitor_parts.h"
#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/hid_device.h"
#include "monitor/status_poll.h"
#include "protocol/protocol.h"
#include "sim/sim_device.h"
#include "platform/sim/sim_hid_device.h"

namespace zk::test {

// Enumerate and CheckOut over a list the test arranges; notifications are
// sent by the test itself, in the order a controller would send them.
class ListController final : public HidDeviceController {
 public:
  explicit ListController(HidNotifications* events = nullptr) : events_(events) {}
  void bind(HidNotifications& events) { events_ = &events; }

  void Enumerate() override {
    ++enumerations;
    int index = 0;
    for (sim::SimHidDevice* device : devices) {
      if (!device->PluggedIn()) continue;
      if (!events_->HIDEnumerate(*device, index++)) break;
    }
  }
  bool CheckOut(HidDevice& device) override {
    auto& sim = static_cast<sim::SimHidDevice&>(device);
    if (sim.CheckedOut() || !sim.PluggedIn()) return false;
    sim.setCheckedOut(true);
    return true;
  }

  std::vector<sim::SimHidDevice*> devices;
  int enumerations = 0;

 private:
  HidNotifications* events_;
};

inline constexpr HidAttributes kMouse{0x046D, 0xC077};
inline constexpr HidAttributes kSameVendorOtherProduct{kVendorId, 0xF523};

inline const std::string kAttachLine = "Квелон ЗК-19 подключен";
inline const std::string kDetachLine = "Квелон ЗК-19 отключен";
inline const std::string kTitle = "Прошивка версии H1.06 для квелон ЗК-19";
inline const std::string kConnectPrompt = "Подключите устройство ";

class MonitorTest : public ::testing::Test, public MonitorParts {
 protected:
  // A device object on its own simulated device; the list keeps it.
  sim::SimHidDevice& addDevice(HidAttributes attributes = {kVendorId, kProductId}) {
    sims_.push_back(std::make_unique<sim::SimDevice>());
    objects_.push_back(std::make_unique<sim::SimHidDevice>(*sims_.back(), attributes));
    controller.devices.push_back(objects_.back().get());
    return *objects_.back();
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

  ListController controller{&tracker};

  void SetUp() override { tracker.setController(controller); }

 private:
  std::vector<std::unique_ptr<sim::SimDevice>> sims_;
  std::vector<std::unique_ptr<sim::SimHidDevice>> objects_;
};

}  // namespace zk::test
