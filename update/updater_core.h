// The program's logic in one piece: report buffers, device state, tracking,
// the status poll, the firmware update and the service controls, driven by
// the window's timers and clicks and the HID controller's notifications.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/status_poll.h"
#include "monitor/window_surface.h"
#include "protocol/protocol.h"
#include "update/firmware_image.h"
#include "update/firmware_update.h"
#include "update/service_controls.h"

namespace zk {

class UpdaterCore final {
 public:
  // The firmware's image must outlive the core.
  UpdaterCore(WindowSurface& window, ModalBox& box, BlockingWait& wait,
              const CarriedFirmware& firmware);
  UpdaterCore(const UpdaterCore&) = delete;
  UpdaterCore& operator=(const UpdaterCore&) = delete;

  // Where the controller sends its notifications (the tracking handlers).
  HidNotifications& notifications() { return tracker_; }
  // The controller is made after the core (it needs the notifications);
  // bind it before the first notification arrives.
  void setController(HidDeviceController& controller) { tracker_.setController(controller); }

  // The logic's part of the window's FormCreate.
  void FormCreate() { state_.SerialShown = false; }
  // Timer and click handlers.
  void Timer1Timer() { poll_.Timer1Timer(); }
  void Timer2Timer() { update_.Timer2Timer(); }
  void Timer3Timer() { update_.Timer3Timer(); }
  void B1Click() { update_.B1Click(); }
  // The window's closing: the device is let go.
  void FormClose() { tracker_.FormClose(); }
  // The hidden service controls' commands.
  ServiceControls& service() { return service_; }

  // The parts, for tests and tools that watch or set up the logic; the
  // window uses none of them.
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
  ServiceControls service_;
};

}  // namespace zk
