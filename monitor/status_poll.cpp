#include "monitor/status_poll.h"

#include <cmath>
#include <exception>

#include "monitor/answer_decoders.h"

namespace zk {

namespace {

constexpr std::size_t kSerialBytes = 12;

}  // namespace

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

  // Byte 254 is read into the first place of the answer that does not show
  // 1 already (R1, else R2 with byte 253 before it, ...): a device that
  // dropped the read, or answers it late, hands out the answer before, and
  // that cannot say 1 there. With no such place left nothing can tell.
  std::size_t place = 1;
  while (place <= in::kResultCount && R(in, place) == kFirmwareComplete) ++place;
  const bool tells = place <= in::kResultCount;
  if (!tells) place = 1;
  if (!protocol_.EepromRead(static_cast<std::uint16_t>(kFirmwareStateByte - (place - 1)),
                            static_cast<std::uint8_t>(place)))
    return false;
  firmwareState = tells ? R(in, place) : kFirmwareIncomplete;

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
