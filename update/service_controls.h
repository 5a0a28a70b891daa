// The commands of the window's hidden service controls. They assume an
// attached device and look neither at CurrentDevice nor at the results,
// except that the chip is erased only after the device has confirmed that
// its firmware is incomplete; the exchange reports its own failures. A
// failure raised by the channel (no current device) passes to the caller,
// except for the memory helpers, which absorb it.
#pragma once

#include <cstdint>

#include "monitor/device_state.h"
#include "protocol/protocol.h"

namespace zk {

class ServiceControls {
 public:
  ServiceControls(Protocol& protocol, DeviceState& state) : protocol_(protocol), state_(state) {}

  void Button2Click();               // erase chip, marked incomplete first
  void Button3Click();               // erase option bits
  void Button4Click();               // write number; the poll reads the serial again
  void B5Click();                    // set write bits
  void Button6Click();               // version command, service variant
  void CheckBox1Click(bool ticked);  // serial EEPROM flag, kSerialFlagTicked or zero

 private:
  Protocol& protocol_;
  DeviceState& state_;
};

}  // namespace zk
