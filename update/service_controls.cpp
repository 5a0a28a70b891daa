#include "update/service_controls.h"

#include "update/firmware_state.h"

namespace zk {

void ServiceControls::Button2Click() {
  // As before an update's erase: the device's claim of a whole firmware
  // goes before its flash, so that an erased device never says its
  // firmware is current. A device that did not store it keeps its flash.
  if (!MarkFirmwareIncomplete(protocol_)) return;
  Report& out = protocol_.OutReport();
  D(out, 1) = kEraseChipKeyD1;
  D(out, 2) = kEraseChipKeyD2;
  D(out, 12) = kEraseChipKeyD12;
  protocol_.Exchange(cmd::kEraseChip);
}

void ServiceControls::Button3Click() { protocol_.Exchange(cmd::kEraseOptionBits); }

void ServiceControls::Button4Click() {
  H1(protocol_.OutReport()) = kWriteNumberTarget;
  protocol_.Exchange(cmd::kWriteNumber);
  state_.SerialShown = false;
}

void ServiceControls::B5Click() {
  Report& out = protocol_.OutReport();
  H1(out) = kWriteBitsKeyH1;
  H2(out) = 0x00;
  H3(out) = 0x00;
  H4(out) = 0x00;
  D(out, 0) = kWriteBitsKeyD0;
  D(out, 1) = kWriteBitsKeyD1;
  D(out, 2) = kWriteBitsKeyD2;
  D(out, 12) = kWriteBitsKeyD12;
  protocol_.Exchange(cmd::kSetWriteBits);
}

void ServiceControls::Button6Click() {
  Report& out = protocol_.OutReport();
  H1(out) = kServiceVersionH1;
  H2(out) = kServiceVersionH2;
  H3(out) = kServiceVersionH3;
  protocol_.Exchange(cmd::kReadVersion);
  // Left in the buffer for whatever command comes next.
  D(out, 12) = kServiceVersionAfterD12;
}

void ServiceControls::CheckBox1Click(bool ticked) {
  const std::uint16_t value = ticked ? kSerialFlagTicked : 0x0000;
  Report& out = protocol_.OutReport();
  D(out, 0) = static_cast<std::uint8_t>(value & 0xFF);
  D(out, 1) = static_cast<std::uint8_t>(value >> 8);
  protocol_.ExtEepromWrite(kSerialFlagAddress, 2);
}

}  // namespace zk
