// The command exchange with the device and the memory command helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "protocol/feature_channel.h"
#include "protocol/report_layout.h"
#include "protocol/services.h"

namespace zk {

// Command codes the program sends.
namespace cmd {
inline constexpr std::uint8_t kWriteNumber = 20;
inline constexpr std::uint8_t kReadSerial = 9;
inline constexpr std::uint8_t kReadOptionState = 19;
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

// Header selector of the device's EEPROM in H1.
inline constexpr std::uint8_t kEepromSelector = 0x0A;

// Called for every transfer when set: what ("SetFeature", "GetFeature"),
// the bytes and whether the transfer succeeded. Off by default.
using TransferTrace = std::function<void(const char* what, const std::uint8_t* bytes,
                                         std::size_t length, bool ok)>;

class Protocol {
 public:
  // Waits the protocol mandates, in milliseconds.
  static constexpr int kRetryWaitMs = 10;   // after a failed transfer or a busy answer
  static constexpr int kEepromWaitMs = 5;   // after an EEPROM write

  Protocol(FeatureChannel& channel, EventLog& log, ModalBox& box, BlockingWait& wait);

  // The program's one pair of report buffers. They start as zeros and are
  // never cleared: bytes a command does not set are sent as left.
  Report& OutReport() { return out_; }
  Report& InReport() { return in_; }
  const Report& OutReport() const { return out_; }
  const Report& InReport() const { return in_; }

  // Runs one command; the caller has filled the header and data bytes.
  // True when the command finished (and, with verify, the echo matched).
  // False after the failure has been reported in the log or a box.
  // A failure raised by the channel or the log passes through.
  bool Exchange(std::uint8_t command, bool verify = false);
  // The last attempt of the last Exchange got its command out (its send or
  // its resend succeeded). Only then is `InReport` the device's answer to
  // that command and not an older one.
  bool LastCommandSent() const { return lastCommandSent_; }

  // Guarded helpers: a raised failure makes them return false at once.
  bool EepromRead(std::uint16_t address, std::uint8_t count);
  // True whatever the exchange returned; false only on a raised failure.
  // `confirmed`, when given, receives the exchange's own result (false
  // also on a raised failure), for callers that must know the write took.
  bool EepromWriteByte(std::uint16_t address, std::uint8_t value, bool* confirmed = nullptr);
  // The bytes to write are in D0 onward already.
  bool ExtEepromWrite(std::uint16_t address, std::uint8_t count, bool* confirmed = nullptr);

  // H1 of a serial EEPROM access: address bits 8-14 moved to bits 1-7, plus 0xA0.
  static std::uint8_t SerialEepromSelector(std::uint16_t address);

  void setTrace(TransferTrace trace) { trace_ = std::move(trace); }

 private:
  bool writeEeprom(std::uint8_t selector, std::uint16_t address, std::uint8_t count,
                   bool* confirmed);
  void setAddress(std::uint8_t selector, std::uint16_t address, std::uint8_t count);
  std::size_t transferLength();
  bool send();
  bool read();

  FeatureChannel& channel_;
  EventLog& log_;
  ModalBox& box_;
  BlockingWait& wait_;
  Report out_{};
  Report in_{};
  TransferTrace trace_;
  bool lastCommandSent_ = false;
};

}  // namespace zk
