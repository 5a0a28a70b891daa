// The device's wire contract as the simulated device spells it: the
// 25-byte feature report, the command codes and the memories. The
// simulator shares no constant with the program it stands in for.
//
// What each command does (codes in decimal):
// - Memory commands:
//   71 read EEPROM: H1 = 0x0A, H2/H3 address (MSB first), H4 count (at most
//      12 are answered): R1.. the bytes; addresses past the EEPROM read 0xFF.
//      Another H1 answers no result bytes.
//   63 write: H1 = 0x0A writes H4 bytes (at most 16) from D0 into the
//      EEPROM at H2/H3. H1 = 0xA0 + (bits 8-10 << 1), an I2C-style device
//      select (0xA0..0xAE, even), writes the serial EEPROM at
//      ((H1 - 0xA0) >> 1) * 256 + H3, the way a 2 KiB serial EEPROM is
//      addressed; H2 is not looked at then. Anything else is ignored (still
//      echoed and answered done). Bytes past the end of a memory are dropped.
// - 45 battery: R1 high, R2 low byte of `battery`. 9 serial: R1-R12.
//   75 with H1 = H2 = H3 = 0xFF: R1-R5 the version characters; other
//   headers: no result bytes. 20 write number: acknowledged, no effect.
//   19 option state: R4 = 0xE0 with the write bits set, else 0x00.
// - 25 erase (H1 = 0x0C, H2 = 0x34): the image area 0x6000..0x1FFFF becomes
//   0xFF, R1 = R2 = 0xFF. Other keys, or a scripted erase failure: nothing
//   erased, R1 = R2 = 0x00. Erasing does not need the write bits.
//   28 erase chip (D1 = 0x02, D2 = 0xAA, D12 = 0x77): all of flash
//   0..0x1FFFF becomes 0xFF; other keys are ignored.
//   65 erase option bits: the write bits are cleared.
//   77 set write bits (H1 = 0x1F, H2 = H3 = H4 = 0, D0 = D1 = 0x01,
//   D2 = 0xBB, D12 = 0x99): the write bits are set; other keys are ignored.
// - 68 firmware block (H1..H3 24-bit address, H4 = 0x1C, byte 21 = 0x22):
//   the 16 data bytes are programmed with flash semantics (flash &= data:
//   programming only clears bits) when the write bits are set and the whole
//   block lies inside 0x6000..0x1FFFF. R1 low, R2 high byte of the device's
//   checksum: the 16-bit sum of the received bytes 1-4 and of the 16 flash
//   bytes read back at the address after programming (flash outside
//   0..0x1FFFF reads 0xFF). A block that did not program, or programmed
//   over unerased flash, therefore answers a checksum other than the host's.
//   The contract only speaks of "the device's block checksum": with
//   checksumRule = DataReceived the device sums the 16 data bytes it
//   received instead, and confirms a block whatever its flash holds.
// - Unknown commands are echoed and answered done, with no result bytes.
// - R5-R12 share bytes 5-12 with the echo: a command that answers more
//   than four result bytes (serial number, version, long EEPROM reads)
//   overwrites the echo there, since the host reads results, not the echo,
//   for those commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zk::sim {

// The 25-byte feature report as the device reads and answers it, spelt from
// the device's wire contract (the simulator shares no constant with the
// program it stands in for).
namespace wire {
inline constexpr std::size_t kLength = 25;
using Frame = std::array<std::uint8_t, kLength>;
inline constexpr std::size_t kReportId = 0;  // always 0
inline constexpr std::size_t kHeader = 1;    // bytes 1-4: target or address, count or kind
inline constexpr std::size_t kData = 5;      // bytes 5-20: data received, echoed back in place
inline constexpr std::size_t kDataBytes = 16;
inline constexpr std::size_t kResult = 1;      // bytes 1-12 of an answer: its results
inline constexpr std::size_t kBlockMark = 21;  // of a firmware block
inline constexpr std::size_t kCommand = 24;    // of a received report
inline constexpr std::size_t kStatus = 24;     // of an answer
}  // namespace wire

// Command codes the device understands.
namespace op {
inline constexpr std::uint8_t kReadSerial = 0x09;
inline constexpr std::uint8_t kReadOptionState = 0x13;
inline constexpr std::uint8_t kWriteNumber = 0x14;
inline constexpr std::uint8_t kErase = 0x19;
inline constexpr std::uint8_t kEraseChip = 0x1C;
inline constexpr std::uint8_t kReadBattery = 0x2D;
inline constexpr std::uint8_t kWrite = 0x3F;
inline constexpr std::uint8_t kEraseOptionBits = 0x41;
inline constexpr std::uint8_t kWriteBlock = 0x44;
inline constexpr std::uint8_t kReadEeprom = 0x47;
inline constexpr std::uint8_t kReadVersion = 0x4B;
inline constexpr std::uint8_t kSetWriteBits = 0x4D;
}  // namespace op

inline constexpr std::size_t kDeviceReportLength = 25;
inline constexpr std::size_t kEepromSize = 256;
inline constexpr std::size_t kSerialEepromSize = 0x800;
inline constexpr std::uint32_t kFlashSize = 0x20000;
inline constexpr std::uint32_t kImageStart = 0x6000;
inline constexpr std::uint32_t kImageEnd = 0x20000;
inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::uint16_t kFirmwareStateAddress = 254;
inline constexpr std::uint8_t kEepromTarget = 0x0A;
inline constexpr std::uint8_t kSerialEepromTarget = 0xA0;  // device select, block 0
inline constexpr std::uint8_t kBlockKind = 0x1C;           // H4 of a firmware block
inline constexpr std::uint8_t kBlockFlagValue = 0x22;      // byte 21 of a firmware block
inline constexpr std::uint8_t kWriteBitsSet = 0xE0;        // R4 of the option state

// Status script entries: 0..255 are answered literally; these two are not
// byte values.
inline constexpr int kStatusUntouched = -1;    // byte 24 of the host's buffer is left as it is
inline constexpr int kStatusCommandCode = -2;  // the code of the command being answered

}  // namespace zk::sim
