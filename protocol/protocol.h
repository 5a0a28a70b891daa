// The command exchange with the device and the memory command helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "protocol/device_map.h"
#include "protocol/feature_channel.h"
#include "protocol/report_layout.h"
#include "protocol/retry_policy.h"
#include "protocol/services.h"

namespace zk {

// How an EEPROM write ended.
enum class Written {
  Raised,       // a raised failure ended it
  Unconfirmed,  // the exchange ran and did not confirm the write
  Confirmed,    // the exchange confirmed it
};

// One byte of an answer that shows a command succeeded, and its value.
struct Expected {
  std::size_t byte;  // in InReport
  std::uint8_t value;
};

// How a command checked against fixed values was answered.
enum class Answer {
  None,      // no answer to it: the exchange failed (and said so), or no attempt got it out
  Other,     // the device answered it, with other values
  Expected,  // the device answered it with the expected values
};

// Whether a command's answer must echo its data bytes D0-D15 (a write's
// check that the device received what was sent).
enum class Echo {
  Ignore,
  Check,
};

// Which way a traced transfer went.
enum class TransferDirection {
  Sent,  // SetFeature of OutReport
  Read,  // GetFeature into InReport
};

// Called for every transfer when set: its direction, the report's bytes as
// transferred and whether the transfer succeeded. Off by default.
using TransferTrace = std::function<void(TransferDirection direction, const std::uint8_t* bytes,
                                         std::size_t length, bool ok)>;

class Protocol {
 public:
  Protocol(FeatureChannel& channel, EventLog& log, ModalBox& box, BlockingWait& wait);

  // The program's one pair of report buffers. They start as zeros and are
  // never cleared: bytes a command does not set are sent as left.
  Report& OutReport() { return out_; }
  Report& InReport() { return in_; }
  const Report& OutReport() const { return out_; }
  const Report& InReport() const { return in_; }

  // Runs one command; the caller has filled the header and data bytes.
  // True when the command finished (and, with Echo::Check, the echo matched).
  // An attempt whose send and resend both failed has no answer, whatever
  // the read after it returns; it costs one count and is retried. False
  // after the failure has been reported in the log or a box.
  // A failure raised by the channel or the log passes through.
  bool Exchange(std::uint8_t command, Echo echo = Echo::Ignore);
  // The last attempt of the last Exchange got its command out (its send or
  // its resend succeeded). Only then is `InReport` the device's answer to
  // that command and not an older one.
  bool LastCommandSent() const { return lastCommandSent_; }

  // Runs `command` and checks the device's answer to it against fixed
  // values: the bytes `expected` of InReport and, with Echo::Check, the echo.
  // A device that did not execute a command, or answers one command late,
  // still hands out its previous answer, so no check may pass on an answer
  // the buffer held before the send:
  // - with Echo::Check, the data bytes from D`dataUsed` on, which the command
  //   does not use, are set to differ from what the buffer echoes (and
  //   from an empty buffer);
  // - when the buffer shows every expected byte already, a read of EEPROM
  //   byte 254 first puts that byte where the first expected one is looked
  //   for (callers expect values that byte does not hold there); if the
  //   buffer still shows them, the command is not sent and has no answer;
  // - an answer that fails the check and is the buffer's previous answer
  //   unchanged was not given to this command: it goes out once more.
  // Whatever the caller filled in OutReport is sent as filled. A raised
  // failure passes through, as with Exchange.
  Answer Confirm(std::uint8_t command, Echo echo, std::span<const Expected> expected,
                 std::size_t dataUsed = out::kDataCount);

  // Guarded helpers: a raised failure makes them return false at once.
  bool EepromRead(std::uint16_t address, std::uint8_t count);
  // The writes verify their echo and report their own failures. Their
  // result tells a raised failure (the write ended at once, no wait) from a
  // write whose exchange ran and did or did not confirm it; only
  // Written::Confirmed says the device took the write.
  // EepromWriteByte confirms its byte (Confirm): D1-D15, which it does
  // not use, are set so that the answer before cannot echo them.
  Written EepromWriteByte(std::uint16_t address, std::uint8_t value);
  // The bytes to write are in D0 onward already; the rest of the data
  // bytes go out as earlier commands left them.
  Written ExtEepromWrite(std::uint16_t address, std::uint8_t count);
  // Reads EEPROM byte `address` back and tells whether the device holds
  // `value` there. The byte is read at the first place of the answer (R1,
  // then R2 with the byte before it, ... up to R12) where the buffer does
  // not show `value` already. An answer with another value logs
  // "Сбой записи": the write before did not take. Guarded: a raised
  // failure gives None.
  Answer EepromReadBack(std::uint16_t address, std::uint8_t value);

  // H1 of a serial EEPROM access: address bits 8-14 moved to bits 1-7, plus 0xA0.
  static std::uint8_t SerialEepromSelector(std::uint16_t address);

  void setTrace(TransferTrace trace) { trace_ = std::move(trace); }

 private:
  // `fresh`: a confirmed write (Confirm), its unused data bytes chosen;
  // else the data bytes go out as they stand.
  Written writeEeprom(std::uint8_t selector, std::uint16_t address, std::uint8_t count, bool fresh);
  // Reads the answer, once for each status preset until a read succeeds,
  // waiting before each read again. False, said in the log, when every
  // read failed.
  bool readAnswer(std::uint8_t command);
  void logProtocolError(std::uint8_t command);
  bool shows(const Report& answer, Echo echo, std::span<const Expected> expected) const;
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
