// The device's word on its firmware, EEPROM byte 254, as the program
// writes it.
#pragma once

#include "protocol/protocol.h"

namespace zk {

// The step before anything erases the device's flash: writes 0x88
// (incomplete) into byte 254 and reads it back. True only when the device
// confirmed the write and says it holds 0x88; a device stopped anywhere
// after an erase that followed then never says its firmware is complete.
// Erase nothing when it returns false. It also leaves 0x88 in the answer
// buffer, so that no erase is taken as done on an answer it did not give
// (R1 and R2 both 0xFF). The write and the read report their own failures;
// a raised failure gives false.
bool MarkFirmwareIncomplete(Protocol& protocol);

}  // namespace zk
