// The status poll: one tick of Timer1 asks the device for its firmware
// state, battery, serial number and version and shows them.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/device_state.h"
#include "monitor/window_surface.h"
#include "protocol/protocol.h"

namespace zk {

class StatusPoll {
 public:
  static constexpr double kLowBatteryMv = 3600.0;

  StatusPoll(DeviceState& state, Protocol& protocol, WindowSurface& window);

  void Timer1Timer();

 private:
  // Steps from the firmware-state read to the version read; false ends the
  // tick. `versionBytes` receives the five raw version bytes.
  bool readDevice(std::uint8_t& firmwareState, std::string& versionBytes);

  DeviceState& state_;
  Protocol& protocol_;
  WindowSurface& window_;
};

}  // namespace zk
