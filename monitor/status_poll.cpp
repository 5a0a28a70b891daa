#include "monitor/status_poll.h"

#include <cmath>
#include <exception>

namespace zk {

namespace {

constexpr std::size_t kSerialBytes = 12;
constexpr std::size_t kVersionBytes = 5;

bool isDecimal(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
  if (isDecimal(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ConvertToInteger(std::string_view text) {
  // A character of code 0 ends the text, wherever it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;  // no digit

  // Accumulated as a magnitude; the 32-bit range is checked on the way so a
  // long text cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int digit = base == 16 ? hexValue(c) : (isDecimal(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool VersionCheckPasses(std::string_view versionBytes) {
  if (versionBytes.size() < kVersionBytes) return false;
  const char check[] = {versionBytes[1], versionBytes[3], versionBytes[4]};
  return ConvertToInteger(std::string_view(check, sizeof check)).has_value();
}

std::string SerialNumberText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Nibbles swapped: the received byte's low nibble is written first.
    text.push_back(kHex[bytes[i] & 0x0F]);
    text.push_back(kHex[bytes[i] >> 4]);
  }
  return text;
}

std::string VersionText(std::string_view versionBytes) {
  std::string text;
  for (const char ch : versionBytes) {
    const auto code = static_cast<unsigned char>(ch);
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else {  // U+0080..U+00FF in UTF-8
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

double BatteryMillivolts(std::uint16_t raw) { return raw * 1.0924; }

StatusPoll::StatusPoll(DeviceState& state, Protocol& protocol, WindowSurface& window)
    : state_(state), protocol_(protocol), window_(window) {}

void StatusPoll::Timer1Timer() {
  state_.PolledSinceAttach = true;
  if (!state_.CurrentDevice) {
    window_.setLabel1("Подключите устройство ");
    window_.setB1Enabled(false);
    return;
  }
  window_.setLabel1("");
  window_.setTimerEnabled(TimerId::Timer2, false);
  window_.setTimerEnabled(TimerId::Timer3, false);

  std::uint8_t firmwareState = 0;
  std::string versionBytes;
  try {
    if (!readDevice(firmwareState, versionBytes)) return;
  } catch (const std::exception&) {
    return;  // the next tick starts afresh
  }

  try {
    if (!VersionCheckPasses(versionBytes)) {
      window_.setLabel1("Перезагрузите прошивку");
      return;
    }
    const std::string version = VersionText(versionBytes);
    window_.setLabel1(firmwareState == kFirmwareComplete ? "Текущая версия прошивки " + version
                                                         : "Перезагрузите прошивку " + version);
  } catch (const std::exception&) {
    window_.setLabel1("Перезагрузите прошивку");
    return;
  }

  protocol_.EepromRead(kTrailingReadAddress, 2);  // guarded by the helper; answer unused
}

bool StatusPoll::readDevice(std::uint8_t& firmwareState, std::string& versionBytes) {
  Report& out = protocol_.OutReport();
  const Report& in = protocol_.InReport();

  if (!protocol_.EepromRead(kFirmwareStateByte, 1)) return false;
  firmwareState = R(in, 1);

  // The answers of the battery, write-number and version commands are used
  // as they stand, also after a failed exchange.
  const bool measured = protocol_.Exchange(cmd::kReadBattery);
  const auto raw = static_cast<std::uint16_t>(R(in, 1) << 8 | R(in, 2));
  const double millivolts = BatteryMillivolts(raw);
  if (millivolts < kLowBatteryMv) window_.setLabel1("Зарядите батарею");
  window_.setL3(std::to_string(static_cast<long>(std::trunc(millivolts))) + "мВ");
  // The label is overwritten later in the tick; the log keeps the warning,
  // once an attachment, for a reading the device did give.
  if (measured) {
    state_.BatteryLow = millivolts < kLowBatteryMv;
    if (state_.BatteryLow && !state_.BatteryWarned) {
      state_.BatteryWarned = true;
      window_.appendLog("Зарядите батарею");
    }
  }

  H1(out) = kWriteNumberTarget;
  protocol_.Exchange(cmd::kWriteNumber);

  if (!state_.SerialShown) {
    // Set before the read, so a failed read is not retried this attachment.
    state_.SerialShown = true;
    const bool ok = protocol_.Exchange(cmd::kReadSerial);
    if (ok && Status(in) == kStatusDoneOne) return false;
    if (ok) {
      std::uint8_t serial[kSerialBytes];
      for (std::size_t n = 0; n < kSerialBytes; ++n) serial[n] = R(in, n + 1);
      window_.setE1(SerialNumberText(serial, kSerialBytes));
      window_.setB1Enabled(true);
    } else {
      window_.setE1("0000");
    }
  }

  H1(out) = kVersionSelector;
  H2(out) = kVersionSelector;
  H3(out) = kVersionSelector;
  protocol_.Exchange(cmd::kReadVersion);
  versionBytes.clear();
  for (std::size_t n = 1; n <= kVersionBytes; ++n)
    versionBytes.push_back(static_cast<char>(R(in, n)));
  return true;
}

}  // namespace zk
