/*
 * Turns service clicks into device commands. Handlers put their arguments in the protocol's shared
 * out report before starting the exchange or EEPROM write. Bytes a handler doesn't set keep
 * whatever the buffer already holds.
 */
#include "ui/service_controls.h"

namespace zk {

void ServiceControls::Button2Click() {
  Report& out = protocol_.OutReport();
  D(out, 1) = 0x02;
  D(out, 2) = 0xAA;
  D(out, 12) = 0x77;
  protocol_.Exchange(cmd::kEraseChip);
}

void ServiceControls::Button3Click() { protocol_.Exchange(cmd::kEraseOptionBits); }

void ServiceControls::Button4Click() {
  H1(protocol_.OutReport()) = 0x82;
  protocol_.Exchange(cmd::kWriteNumber);
  // Reached only when the exchange returns; if it raises, the flag keeps its old value.
  state_.SerialShown = false;
}

void ServiceControls::B5Click() {
  Report& out = protocol_.OutReport();
  H1(out) = 0x1F;
  H2(out) = 0x00;
  H3(out) = 0x00;
  H4(out) = 0x00;
  D(out, 0) = 0x01;
  D(out, 1) = 0x01;
  D(out, 2) = 0xBB;
  D(out, 12) = 0x99;
  protocol_.Exchange(cmd::kSetWriteBits);
}

void ServiceControls::Button6Click() {
  Report& out = protocol_.OutReport();
  H1(out) = 0x00;
  H2(out) = 0x60;
  H3(out) = 0x01;
  protocol_.Exchange(cmd::kReadVersion);
  // Left in the buffer for whatever command comes next.
  D(out, 12) = 0x77;
}

void ServiceControls::CheckBox1Click(bool ticked) {
  const std::uint16_t value = ticked ? kFlagTicked : 0x0000;
  Report& out = protocol_.OutReport();
  // Low byte first: 0x0102 would go out as 02, 01. Unticking writes two zero bytes.
  D(out, 0) = static_cast<std::uint8_t>(value & 0xFF);
  D(out, 1) = static_cast<std::uint8_t>(value >> 8);
  protocol_.ExtEepromWrite(kFlagAddress, 2);
}

}  // namespace zk
