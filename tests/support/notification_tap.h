// Hands every notification of the HID controller on to its sink, then tells
// `after` which one ran and for which device (none for a device change or a
// creation error): for tests that check or count as the notifications go by.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "hid/hid_device.h"

namespace zk::test {

class NotificationTap final : public HidNotifications {
 public:
  using After = std::function<void(const char* what, const HidDevice* device)>;
  NotificationTap(HidNotifications& sink, After after) : sink_(sink), after_(std::move(after)) {}

  bool HIDEnumerate(HidDevice& device, int index) override {
    const bool more = sink_.HIDEnumerate(device, index);
    after_("HIDEnumerate", &device);
    return more;
  }
  void HIDArrival(HidDevice& device) override {
    sink_.HIDArrival(device);
    after_("HIDArrival", &device);
  }
  void HIDRemoval(HidDevice& device) override {
    sink_.HIDRemoval(device);
    after_("HIDRemoval", &device);
  }
  void HIDDeviceChange() override {
    sink_.HIDDeviceChange();
    after_("HIDDeviceChange", nullptr);
  }
  CreateErrorAction HIDDeviceCreateError(const HidDeviceInfo& info) override {
    const CreateErrorAction action = sink_.HIDDeviceCreateError(info);
    after_("HIDDeviceCreateError", nullptr);
    return action;
  }
  void HIDDeviceData(HidDevice& device, std::uint8_t reportId,
                     std::span<const std::uint8_t> data) override {
    sink_.HIDDeviceData(device, reportId, data);
    after_("HIDDeviceData", &device);
  }

 private:
  HidNotifications& sink_;
  After after_;
};

}  // namespace zk::test
