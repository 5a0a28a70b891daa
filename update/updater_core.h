// The program's logic in one piece: report buffers, device state, the
// status poll and the firmware update, driven by the window's timers,
// clicks and the HID controller's notifications.
#pragma once

#include <cstdint>
#include <span>

#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/status_poll.h"
#include "monitor/window_surface.h"
#include "protocol/protocol.h"
#include "update/firmware_update.h"

namespace zk {

class UpdaterCore final : public HidNotifications {
 public:
  // `image` must outlive the core (normally FirmwareImage()).
  UpdaterCore(WindowSurface& window, ModalBox& box, BlockingWait& wait,
              std::span<const std::uint8_t> image);

  // The controller is made after the core (it needs the notifications);
  // bind it before the first notification arrives.
  void setController(HidDeviceController& controller);

  // Timer and click handlers.
  void Timer1Timer() { poll_.Timer1Timer(); }
  void Timer2Timer() { update_.Timer2Timer(); }
  void Timer3Timer() { update_.Timer3Timer(); }
  void B1Click() { update_.B1Click(); }
  // The window's closing: the device is let go.
  void FormClose() { tracker_.FormClose(); }

  // HidNotifications
  bool HIDEnumerate(HidDevice& device, int index) override {
    return tracker_.HIDEnumerate(device, index);
  }
  void HIDArrival(HidDevice& device) override { tracker_.HIDArrival(device); }
  void HIDRemoval(HidDevice& device) override { tracker_.HIDRemoval(device); }
  void HIDDeviceChange() override { tracker_.HIDDeviceChange(); }
  void HIDDeviceCreateError(const HidDeviceInfo& info, bool& handled, bool& retry) override {
    tracker_.HIDDeviceCreateError(info, handled, retry);
  }
  void HIDDeviceData(HidDevice& device, std::uint8_t reportId,
                     std::span<const std::uint8_t> data) override {
    tracker_.HIDDeviceData(device, reportId, data);
  }

  Protocol& protocol() { return protocol_; }
  DeviceState& state() { return state_; }
  const FirmwareUpdate& update() const { return update_; }

 private:
  DeviceState state_;
  CurrentDeviceChannel channel_{state_};
  Protocol protocol_;
  DeviceTracker tracker_;
  StatusPoll poll_;
  FirmwareUpdate update_;
};

}  // namespace zk
