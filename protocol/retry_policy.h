// How the exchange retries a command and how long it waits: its counts,
// the busy budgets of the commands the device needs time for, the status
// presets of its reads and its waits, in one place.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/device_map.h"

namespace zk {

// The exchange: sends, busy answers and failed verifications share one
// count of at most kMaxAttempts; the kBusyLimit-th busy answer after the
// first ends the command. Before each of the (at most) three reads of an
// answer the status byte is preset to these values, which read as busy.
inline constexpr int kMaxAttempts = 4;
inline constexpr int kBusyLimit = 2;
inline constexpr std::array<std::uint8_t, 3> kStatusPresets = {2, 4, 3};

// Commands the device needs time for: while it answers them busy, the
// exchange goes on polling past kBusyLimit until it has waited this long
// for them (milliseconds of its waits). An erase of the image area takes
// the device hundreds of milliseconds, an EEPROM write tens. Every other
// command has no time beyond kBusyLimit.
inline constexpr int kEraseBusyBudgetMs = 5000;
inline constexpr int kEepromWriteBusyBudgetMs = 200;
constexpr int BusyBudgetMs(std::uint8_t command) {
  switch (command) {
    case cmd::kErase: return kEraseBusyBudgetMs;
    case cmd::kWriteEeprom: return kEepromWriteBusyBudgetMs;
    default: return 0;
  }
}

// The waits the protocol mandates, in milliseconds.
inline constexpr int kRetryWaitMs = 10;  // after a failed transfer or a busy answer
inline constexpr int kEepromWaitMs = 5;  // after an EEPROM write

}  // namespace zk
