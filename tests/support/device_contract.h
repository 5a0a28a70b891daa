// The device's wire contract as the tests spell it: byte positions, command
// codes and memory values, written from the device's description and never
// taken from the program's headers. A judge that borrowed the program's
// constants would agree with a wrong one; with these, it fails a test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zk::contract {

// The 25-byte feature report, both ways.
inline constexpr std::size_t kReportBytes = 25;
using Frame = std::array<std::uint8_t, kReportBytes>;
inline constexpr std::size_t kReportIdByte = 0;
inline constexpr std::size_t kH1 = 1, kH2 = 2, kH3 = 3, kH4 = 4;
inline constexpr std::size_t kD0 = 5;  // D0..D15 are bytes 5..20
inline constexpr std::size_t kDataBytes = 16;
inline constexpr std::size_t kBlockFlagByte = 21;
inline constexpr std::size_t kCommandByte = 24;
// An answer: R1..R12 are bytes 1..12, the echo E0..E15 bytes 5..20.
inline constexpr std::size_t kR1 = 1;
inline constexpr std::size_t kE0 = 5;
inline constexpr std::size_t kStatusByte = 24;

// Command codes.
inline constexpr std::uint8_t kReadSerial = 9;
inline constexpr std::uint8_t kReadOptionState = 19;
inline constexpr std::uint8_t kWriteNumber = 20;
inline constexpr std::uint8_t kErase = 25;
inline constexpr std::uint8_t kEraseChip = 28;
inline constexpr std::uint8_t kReadBattery = 45;
inline constexpr std::uint8_t kWrite = 63;
inline constexpr std::uint8_t kEraseOptionBits = 65;
inline constexpr std::uint8_t kWriteBlock = 68;
inline constexpr std::uint8_t kReadEeprom = 71;
inline constexpr std::uint8_t kReadVersion = 75;
inline constexpr std::uint8_t kSetWriteBits = 77;
// Every command the device understands.
inline constexpr std::array<std::uint8_t, 12> kCommands = {
    kReadSerial, kReadOptionState, kWriteNumber, kErase,      kEraseChip,   kReadBattery,
    kWrite,      kEraseOptionBits, kWriteBlock,  kReadEeprom, kReadVersion, kSetWriteBits};

// H1 of an access to the device's EEPROM; the serial EEPROM's start at 0xA0.
inline constexpr std::uint8_t kEepromTarget = 0x0A;
// The firmware-state byte of the EEPROM and its two values.
inline constexpr std::uint16_t kFirmwareStateAddress = 254;
inline constexpr std::uint8_t kFirmwareIncomplete = 0x88;
inline constexpr std::uint8_t kFirmwareComplete = 1;
// Status bytes that finish a command (besides the command's own code);
// anything else above them is busy.
inline constexpr std::uint8_t kStatusDone = 0, kStatusDoneOne = 1;
// A firmware block: 16 data bytes, H4 and byte 21.
inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::uint8_t kBlockKind = 0x1C;
inline constexpr std::uint8_t kBlockFlag = 0x22;
// The image area of flash.
inline constexpr std::uint32_t kImageStart = 0x6000;
inline constexpr std::uint32_t kImageEnd = 0x20000;

}  // namespace zk::contract
