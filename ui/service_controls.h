// The commands of the window's hidden service controls. They assume an
// attached device and look neither at CurrentDevice nor at the results;
// the exchange reports its own failures. A failure raised by the channel
// (no current device) passes to the caller, except for the check box,
// whose memory helper absorbs it.
#pragma once

#include <cstdint>

#include "monitor/device_state.h"
#include "protocol/protocol.h"

namespace zk {

class ServiceControls {
 public:
  // Written by the check box C5 into the serial EEPROM at 252 (low byte
  // first) when ticked; cleared to zero when not.
  static constexpr std::uint16_t kFlagAddress = 252;
  static constexpr std::uint16_t kFlagTicked = 0x1133;

  ServiceControls(Protocol& protocol, DeviceState& state) : protocol_(protocol), state_(state) {}

  void Button2Click();                // erase chip
  void Button3Click();                // erase option bits
  void Button4Click();                // write number; the poll reads the serial again
  void B5Click();                     // set write bits
  void Button6Click();                // version command, service variant
  void CheckBox1Click(bool ticked);   // serial EEPROM flag

 private:
  Protocol& protocol_;
  DeviceState& state_;
};

}  // namespace zk
