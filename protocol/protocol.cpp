#include "protocol/protocol.h"

#include <algorithm>
#include <string>
#include <thread>

namespace zk {

void SleepWait::waitMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Protocol::Protocol(FeatureChannel& channel, EventLog& log, ModalBox& box, BlockingWait& wait)
    : channel_(channel), log_(log), box_(box), wait_(wait) {}

// The length is asked anew for every transfer. A device that reports more
// than the buffers hold gets its transfers clipped to 25 bytes; nothing is
// ever read or written past them.
std::size_t Protocol::transferLength() {
  const int length = channel_.FeatureReportByteLength();
  if (length <= 0) return 0;
  return std::min(static_cast<std::size_t>(length), kReportSize);
}

bool Protocol::send() {
  const std::size_t length = transferLength();
  const bool ok = channel_.SetFeature(std::span(out_).first(length));
  if (trace_) trace_(TransferDirection::Sent, out_.data(), length, ok);
  return ok;
}

bool Protocol::read() {
  const std::size_t length = transferLength();
  const bool ok = channel_.GetFeature(std::span(in_).first(length));
  if (trace_) trace_(TransferDirection::Read, in_.data(), length, ok);
  return ok;
}

bool Protocol::Exchange(std::uint8_t command, Echo echo) {
  // One counter for resends, busy answers and failed verifications alike.
  std::uint8_t attempts = 0;
  // What has been waited for busy answers, against the command's budget.
  const int budget = BusyBudgetMs(command);
  int busyWaited = 0;
  bool done = false;
  lastCommandSent_ = false;
  while (attempts < kMaxAttempts && !done) {
    out_[out::kReportId] = 0;
    out_[out::kCommand] = command;
    // Polling follows whatever the second send returns, but an attempt
    // whose command never went out reads an older answer: it has no
    // answer at all, and costs its count like a failed verification.
    bool sent = send();
    if (!sent) {
      wait_.waitMs(kRetryWaitMs);
      sent = send();
    }
    lastCommandSent_ = sent;

    for (;;) {
      if (!readAnswer(command)) return false;
      const std::uint8_t status = Status(in_);
      if (status <= kStatusDoneOne) break;
      // Also the finishing answer that equals the command code costs a
      // count and a wait.
      wait_.waitMs(kRetryWaitMs);
      busyWaited += kRetryWaitMs;
      // Past the count, a command the device needs time for is polled
      // on until its budget has been waited.
      if (attempts < kBusyLimit || busyWaited >= budget) {
        ++attempts;
        if (attempts > kBusyLimit) {
          log_.appendLog("команда " + std::to_string(command));
          return false;
        }
      }
      if (status != command) continue;  // busy: poll again
      break;
    }
    if (Status(in_) == command) Status(in_) = kStatusDoneOne;

    if (echo == Echo::Check) {
      const bool echoed =
          sent && std::equal(out_.begin() + out::kD0, out_.begin() + out::kD0 + out::kDataCount,
                             in_.begin() + in::kE0);
      if (!echoed) {
        log_.appendLog("Сбой записи");
        log_.appendLog("Повтор записи");
        ++attempts;  // the loop resends while the count allows
        continue;
      }
    } else if (!sent) {
      ++attempts;  // resent while the count allows, quietly as a failed send is
      continue;
    }
    done = true;
  }
  if (!done) {
    if (echo == Echo::Ignore) {
      // Not one attempt got the command out: the device never answered it.
      logProtocolError(command);
      return false;
    }
    box_.showModal("Ошибка записи", "", BoxIcon::None);
    return false;
  }
  return true;
}

bool Protocol::readAnswer(std::uint8_t command) {
  // The presets stay in place when a device leaves byte 24 alone, and then
  // read as busy.
  for (std::size_t n = 0; n + 1 < kStatusPresets.size(); ++n) {
    Status(in_) = kStatusPresets[n];
    if (read()) return true;
    wait_.waitMs(kRetryWaitMs);
  }
  Status(in_) = kStatusPresets.back();
  const bool answered = read();
  // The last read is told whether it succeeds or not.
  log_.appendLog("Сбой чтения");
  if (!answered) logProtocolError(command);
  return answered;
}

void Protocol::logProtocolError(std::uint8_t command) {
  log_.appendLog("Ошибка протокола " + std::to_string(command));
}

namespace {

// Unused data bytes of a checked write: one that differs from the echo in
// the buffer, and is not what an emptied answer buffer reads.
constexpr std::uint8_t kFreshData = 0x5A, kFreshDataOther = 0xA5;

// Two answers alike in every byte the device fills (the status byte is
// the host's preset or normalised).
bool sameAnswer(const Report& a, const Report& b) {
  return std::equal(a.begin() + 1, a.begin() + in::kStatus, b.begin() + 1);
}

}  // namespace

bool Protocol::shows(const Report& answer, Echo echo, std::span<const Expected> expected) const {
  if (echo == Echo::Check &&
      !std::equal(out_.begin() + out::kD0, out_.begin() + out::kD0 + out::kDataCount,
                  answer.begin() + in::kE0))
    return false;
  return std::all_of(expected.begin(), expected.end(),
                     [&](const Expected& e) { return answer[e.byte] == e.value; });
}

Answer Protocol::Confirm(std::uint8_t command, Echo echo, std::span<const Expected> expected,
                         std::size_t dataUsed) {
  if (echo == Echo::Check) {
    for (std::size_t n = dataUsed; n < out::kDataCount; ++n)
      D(out_, n) = in_[in::kE0 + n] == kFreshData ? kFreshDataOther : kFreshData;
  }
  if (shows(in_, echo, expected)) {
    // Byte 254 read into the place of the first expected result byte.
    const auto place = std::find_if(expected.begin(), expected.end(), [](const Expected& e) {
      return e.byte >= in::kR1 && e.byte < in::kR1 + in::kResultCount;
    });
    if (place == expected.end()) return Answer::None;
    const auto count = static_cast<std::uint8_t>(place->byte - in::kR1 + 1);
    const Report filled = out_;
    setAddress(kEepromSelector, static_cast<std::uint16_t>(kFirmwareStateByte - (count - 1)),
               count);
    Exchange(cmd::kReadEeprom);
    out_ = filled;
    if (shows(in_, echo, expected)) return Answer::None;
  }
  for (bool again = false;; again = true) {
    const Report previous = in_;
    if (!Exchange(command, echo) || !lastCommandSent_) return Answer::None;
    if (shows(in_, echo, expected)) return Answer::Expected;
    if (again || !sameAnswer(previous, in_)) return Answer::Other;
  }
}

void Protocol::setAddress(std::uint8_t selector, std::uint16_t address, std::uint8_t count) {
  H1(out_) = selector;
  H2(out_) = static_cast<std::uint8_t>(address >> 8);
  H3(out_) = static_cast<std::uint8_t>(address & 0xFF);
  H4(out_) = count;
}

bool Protocol::EepromRead(std::uint16_t address, std::uint8_t count) {
  try {
    setAddress(kEepromSelector, address, count);
    return Exchange(cmd::kReadEeprom);
  } catch (const std::exception&) {
    return false;
  }
}

Written Protocol::writeEeprom(std::uint8_t selector, std::uint16_t address, std::uint8_t count,
                              bool fresh) {
  try {
    setAddress(selector, address, count);
    // Reports its own failures.
    const bool ok = fresh ? Confirm(cmd::kWriteEeprom, Echo::Check, {}, count) == Answer::Expected
                          : Exchange(cmd::kWriteEeprom, Echo::Check);
    wait_.waitMs(kEepromWaitMs);
    return ok ? Written::Confirmed : Written::Unconfirmed;
  } catch (const std::exception&) {
    return Written::Raised;
  }
}

Written Protocol::EepromWriteByte(std::uint16_t address, std::uint8_t value) {
  D(out_, 0) = value;
  return writeEeprom(kEepromSelector, address, 1, true);
}

Written Protocol::ExtEepromWrite(std::uint16_t address, std::uint8_t count) {
  return writeEeprom(SerialEepromSelector(address), address, count, false);
}

Answer Protocol::EepromReadBack(std::uint16_t address, std::uint8_t value) {
  try {
    std::uint8_t count = 1;
    while (count <= in::kResultCount && (R(in_, count) == value || count - 1 > address)) ++count;
    if (count > in::kResultCount) {
      // No place left where an answer could tell.
      log_.appendLog("Сбой записи");
      return Answer::None;
    }
    setAddress(kEepromSelector, static_cast<std::uint16_t>(address - (count - 1)), count);
    const Expected expected[] = {{in::kR1 + count - 1, value}};
    const Answer answer = Confirm(cmd::kReadEeprom, Echo::Ignore, expected);
    if (answer == Answer::Other) log_.appendLog("Сбой записи");
    return answer;
  } catch (const std::exception&) {
    return Answer::None;
  }
}

std::uint8_t Protocol::SerialEepromSelector(std::uint16_t address) {
  return static_cast<std::uint8_t>(((address >> 7) & 0xFE) + kSerialEepromBase);
}

}  // namespace zk
