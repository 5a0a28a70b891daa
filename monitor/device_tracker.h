// Attachment tracking: the handlers of the HID controller's notifications
// pick the program's device, reserve it, announce it in the log and stop
// all device activity when it goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "hid/hid_device.h"
#include "monitor/device_state.h"
#include "monitor/device_texts.h"
#include "monitor/window_surface.h"

namespace zk {

// The controller's notifications go straight to the tracker.
class DeviceTracker final : public HidNotifications {
 public:
  // `imageVersion`: the carried firmware's version, for the window title.
  DeviceTracker(DeviceState& state, WindowSurface& window, std::string imageVersion);

  // Needed before the first notification: Enumerate and CheckOut go to it.
  // Without one, arrivals find nothing and matches are not checked out.
  void setController(HidDeviceController& controller);
  // Called after a notification has left CurrentDevice other than it found
  // it (none, or another device): whatever ran on the device before is over.
  void setCurrentDeviceChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  bool HIDEnumerate(HidDevice& device, int index) override;
  void HIDArrival(HidDevice& device) override;
  void HIDRemoval(HidDevice& device) override;
  void HIDDeviceChange() override;
  // Skips the device that failed to open. When it is the program's own
  // device refused for lack of access, says so once per attachment.
  CreateErrorAction HIDDeviceCreateError(const HidDeviceInfo& info) override;
  void HIDDeviceData(HidDevice& device, std::uint8_t reportId,
                     std::span<const std::uint8_t> data) override;
  void FormClose();

 private:
  static bool isOwnDevice(std::uint16_t vendorId, std::uint16_t productId);
  void tellIfChanged(const HidDevice* before);

  DeviceState& state_;
  WindowSurface& window_;
  std::string imageVersion_;
  HidDeviceController* controller_ = nullptr;
  std::function<void()> changed_;

  // Attachments of the program's device refused for lack of access, by
  // identity (or path): those already told in the log, and those reported
  // since the last device-change notification. A new identity is a new
  // attachment. A scan that ends with a device change without reporting a
  // told one means it is gone (or opens now), so a later refusal under the
  // same key is told again.
  std::set<std::string> deniedTold_;
  std::set<std::string> deniedSeen_;
};

}  // namespace zk
