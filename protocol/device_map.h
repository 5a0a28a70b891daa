// The device's memory map and command set as the program uses them: every
// command code, selector, key and memory value the program sends or looks
// for, each defined here once. How the exchange retries is in
// retry_policy.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/answer_mask.h"
#include "protocol/report_layout.h"

namespace zk {

// Command codes (byte 24 of OutReport).
namespace cmd {
inline constexpr std::uint8_t kReadSerial = 9;
inline constexpr std::uint8_t kReadOptionState = 19;
inline constexpr std::uint8_t kWriteNumber = 20;
inline constexpr std::uint8_t kErase = 25;
inline constexpr std::uint8_t kEraseChip = 28;
inline constexpr std::uint8_t kReadBattery = 45;
inline constexpr std::uint8_t kWriteEeprom = 63;
inline constexpr std::uint8_t kEraseOptionBits = 65;
inline constexpr std::uint8_t kWriteBlock = 68;
inline constexpr std::uint8_t kReadEeprom = 71;
inline constexpr std::uint8_t kReadVersion = 75;
inline constexpr std::uint8_t kSetWriteBits = 77;
}  // namespace cmd

// The serial number, R1-R12 of its command's answer: what a record leaves
// out unless asked to keep it.
inline constexpr AnswerMask kSerialAnswerMask = {.commandByte = out::kCommand,
                                                 .command = cmd::kReadSerial,
                                                 .first = in::kR1,
                                                 .count = in::kResultCount};

// H1 of an access to the device's EEPROM; the serial EEPROM's device
// selects start at kSerialEepromBase (Protocol::SerialEepromSelector).
inline constexpr std::uint8_t kEepromSelector = 0x0A;
inline constexpr std::uint8_t kSerialEepromBase = 0xA0;

// EEPROM byte 254, the firmware state: 0x88 while an update is incomplete,
// 1 after a finished one.
inline constexpr std::uint16_t kFirmwareStateByte = 254;
inline constexpr std::uint8_t kFirmwareIncomplete = 0x88;
inline constexpr std::uint8_t kFirmwareComplete = 1;
// The two EEPROM bytes the poll reads at the end of its tick.
inline constexpr std::uint16_t kTrailingReadAddress = 252;

// H1 of the write-number command.
inline constexpr std::uint8_t kWriteNumberTarget = 0x82;
// H1-H3 of the version command as the poll sends it.
inline constexpr std::uint8_t kVersionSelector = 0xFF;
// Answers: R4 of the option state with the write bits set; R1 and R2 of a
// confirmed erase.
inline constexpr std::uint8_t kWriteBitsSet = 0xE0;
inline constexpr std::uint8_t kErased = 0xFF;

// The keys of the erase (H1, H2), of the chip erase (D1, D2, D12) and of
// setting the write bits (H1-H4, D0-D2, D12).
inline constexpr std::uint8_t kEraseKeyH1 = 0x0C, kEraseKeyH2 = 0x34;
inline constexpr std::uint8_t kEraseChipKeyD1 = 0x02, kEraseChipKeyD2 = 0xAA,
                              kEraseChipKeyD12 = 0x77;
inline constexpr std::uint8_t kWriteBitsKeyH1 = 0x1F, kWriteBitsKeyD0 = 0x01,
                              kWriteBitsKeyD1 = 0x01, kWriteBitsKeyD2 = 0xBB,
                              kWriteBitsKeyD12 = 0x99;

// The version command as the hidden service button sends it (H1-H3), and
// the D12 it leaves behind.
inline constexpr std::uint8_t kServiceVersionH1 = 0x00, kServiceVersionH2 = 0x60,
                              kServiceVersionH3 = 0x01;
inline constexpr std::uint8_t kServiceVersionAfterD12 = 0x77;
// The serial EEPROM's flag word that the check box writes, low byte first:
// kSerialFlagTicked when ticked, zero when not.
inline constexpr std::uint16_t kSerialFlagAddress = 252;
inline constexpr std::uint16_t kSerialFlagTicked = 0x1133;

// The carried image and the flash it goes to: 106,496 bytes from 0x6000,
// sent in 16-byte blocks with H4 = kBlockKind and byte 21 = kBlockFlag.
inline constexpr std::size_t kImageSize = 0x1A000;
inline constexpr std::uint32_t kImageStart = 0x6000;
inline constexpr std::uint32_t kImageEnd = kImageStart + kImageSize;
inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::uint8_t kBlockKind = 0x1C;
inline constexpr std::uint8_t kBlockFlag = 0x22;

}  // namespace zk
