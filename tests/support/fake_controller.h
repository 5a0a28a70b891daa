// A controller that keeps its device objects in the open: Enumerate and
// CheckOut over the list, in list order, as the real one does. The test
// plugs objects in and sends the notifications itself, in the order the
// controller would. Objects stay listed once added, as the controller keeps
// checked-out ones.
#pragma once

#include <memory>
#include <vector>

#include "device_model/sim_device.h"
#include "hid/hid_device.h"
#include "platform/sim_bus/sim_hid_device.h"

namespace zk::test {

class FakeController final : public HidDeviceController {
 public:
  explicit FakeController(HidNotifications& events) : events_(events) {}

  // A new object for `device` at the end of the list, plugged in.
  sim::SimHidDevice& add(sim::SimDevice& device,
                         HidAttributes attributes = {kVendorId, kProductId}) {
    objects.push_back(std::make_unique<sim::SimHidDevice>(device, attributes));
    return *objects.back();
  }

  void Enumerate() override {
    ++enumerations;
    int index = 0;
    for (auto& object : objects) {
      if (!object->PluggedIn()) continue;
      if (!events_.HIDEnumerate(*object, index++)) break;
    }
  }
  bool CheckOut(HidDevice& device) override {
    auto& object = static_cast<sim::SimHidDevice&>(device);
    if (object.CheckedOut() || !object.PluggedIn()) return false;
    object.setCheckedOut(true);
    return true;
  }

  std::vector<std::unique_ptr<sim::SimHidDevice>> objects;
  int enumerations = 0;

 private:
  HidNotifications& events_;
};

}  // namespace zk::test
