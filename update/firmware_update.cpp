#include "update/firmware_update.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "monitor/device_texts.h"
#include "update/firmware_state.h"

namespace zk {

std::uint16_t BlockChecksum(const Report& out) {
  unsigned sum = 0;
  for (std::size_t i = out::kH1; i < out::kD0 + out::kDataCount; ++i) sum += out[i];
  return static_cast<std::uint16_t>(sum);
}

FirmwareUpdate::FirmwareUpdate(DeviceState& state, Protocol& protocol, WindowSurface& window,
                               ModalBox& box, std::span<const std::uint8_t> image)
    : state_(state), protocol_(protocol), window_(window), box_(box), image_(image) {
  if (image_.size() != kImageSize) {
    throw std::invalid_argument("firmware image must be " + std::to_string(kImageSize) +
                                " bytes, not " + std::to_string(image_.size()));
  }
}

bool FirmwareUpdate::onUpdatedDevice() const {
  return device_ != nullptr && state_.CurrentDevice == device_;
}

bool FirmwareUpdate::Running() const { return phase_ != Phase::Idle && onUpdatedDevice(); }

bool FirmwareUpdate::Failed() const { return outcome_ == Outcome::Failed; }

void FirmwareUpdate::CurrentDeviceChanged() {
  // Blocks and markings go to the device erased at the click and to no
  // other: once it is not current any more (gone, forgotten, or another
  // device of the same kind found after it), the update is over.
  if (phase_ != Phase::Idle && !onUpdatedDevice()) fail();
}

void FirmwareUpdate::endUpdate() {
  window_.setTimerEnabled(TimerId::Timer2, false);
  window_.setTimerEnabled(TimerId::Timer3, false);
  window_.setTimerEnabled(TimerId::Timer1, true);
  window_.updateEnded();
}

void FirmwareUpdate::fail() {
  if (phase_ == Phase::Idle) return;  // ended and told already
  phase_ = Phase::Idle;
  outcome_ = Outcome::Failed;
  endUpdate();
  // The status line may still call the firmware current from before the
  // click; the poll's next tick says what the device holds now.
  window_.setLabel1("");
  window_.appendLog("Сбой прошивки");
  // B1 is the poll's: it reads the serial number of whichever device it
  // finds and arms B1 for it, or has done so already inside a box.
  state_.SerialShown = false;
}

bool FirmwareUpdate::writeBitsSet() {
  static constexpr Expected kSet[] = {{in::kR1 + 3, kWriteBitsSet}};  // R4
  return protocol_.Confirm(cmd::kReadOptionState, Echo::Ignore, kSet) == Answer::Expected;
}

void FirmwareUpdate::B1Click() {
  // An update still open (its device lost inside a box of its own, the
  // poll there arming B1) is over and told before the log starts anew.
  fail();
  window_.clearLog();
  window_.appendLog(AttachLine());
  // A battery that may die in the middle of the update: said again, the
  // update is not refused.
  if (state_.BatteryLow) window_.appendLog("Зарядите батарею");
  phase_ = Phase::Preparing;
  outcome_ = Outcome::None;
  blockFailed_ = false;
  unconfirmed_ = 0;
  device_ = state_.CurrentDevice;
  // The loop of a box shown below runs the poll, which arms B1 again after
  // a re-plug: a click there starts a newer update, which then owns the
  // state and the timers, and this one must leave both alone.
  const std::uint32_t generation = ++generation_;

  try {
    if (!checkWriteBits() || !markIncomplete(generation) || !erase() || !markAgain(generation))
      return;
  } catch (const std::exception&) {
    if (generation == generation_) fail();
    return;
  }

  phase_ = Phase::Streaming;
  window_.setTimerEnabled(TimerId::Timer2, true);
  window_.setLabel1("Обновление прошивки");
}

bool FirmwareUpdate::stillPreparing(std::uint32_t generation) {
  if (generation != generation_) return false;
  if (!onUpdatedDevice()) fail();
  return phase_ == Phase::Preparing;
}

bool FirmwareUpdate::checkWriteBits() {
  // Only an answer counts: after a failed exchange R4 is whatever an
  // earlier command left there.
  const bool writeBits = writeBitsSet();
  if (!writeBits) window_.appendLog("Биты записи не установлены");

  NextAddress = kImageStart;
  window_.setTimerEnabled(TimerId::Timer1, false);
  window_.setTimerEnabled(TimerId::Timer3, false);
  window_.setB1Enabled(false);
  state_.SerialShown = false;

  // A device that cannot be written keeps its firmware: no erase.
  if (!writeBits) fail();
  return writeBits;
}

bool FirmwareUpdate::markIncomplete(std::uint32_t generation) {
  // The device's claim of a whole firmware goes before anything is
  // erased: whatever stops the update from here on leaves 0x88 behind.
  // A device that did not confirm it, or does not hold it, is not touched.
  const bool marked = MarkFirmwareIncomplete(protocol_);
  if (!stillPreparing(generation)) return false;
  if (!marked) fail();
  return marked;
}

bool FirmwareUpdate::erase() {
  Report& out = protocol_.OutReport();
  H1(out) = kEraseKeyH1;
  H2(out) = kEraseKeyH2;
  static constexpr Expected kErasedAnswer[] = {{in::kR1, kErased}, {in::kR1 + 1, kErased}};
  const bool erased =
      protocol_.Confirm(cmd::kErase, Echo::Ignore, kErasedAnswer) == Answer::Expected;
  if (!erased) {
    window_.appendLog("Сбой очистки");
    fail();
    return false;
  }
  window_.appendLog("Очистка успешно");
  return true;
}

bool FirmwareUpdate::markAgain(std::uint32_t generation) {
  // Marked once more now that the flash is empty. The device said 0x88
  // already, so the image goes out even when this one is not confirmed;
  // the completion tells success only when everything was.
  if (protocol_.EepromWriteByte(kFirmwareStateByte, kFirmwareIncomplete) != Written::Confirmed)
    ++unconfirmed_;
  return stillPreparing(generation);
}

bool FirmwareUpdate::sendBlock() {
  const std::uint32_t generation = generation_;
  Report& out = protocol_.OutReport();
  const std::uint32_t address = NextAddress;
  H1(out) = static_cast<std::uint8_t>(address >> 16);
  H2(out) = static_cast<std::uint8_t>(address >> 8);
  H3(out) = static_cast<std::uint8_t>(address);
  H4(out) = kBlockKind;
  const std::size_t offset = address - kImageStart;
  std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), kBlockBytes, &D(out, 0));
  NextAddress += kBlockBytes;
  out[out::kBlockFlag] = kBlockFlag;
  const std::uint16_t checksum = BlockChecksum(out);

  // R1 low, R2 high byte of the device's checksum.
  const Expected answer[] = {{in::kR1, static_cast<std::uint8_t>(checksum & 0xFF)},
                             {in::kR1 + 1, static_cast<std::uint8_t>(checksum >> 8)}};
  const Answer answered = protocol_.Confirm(cmd::kWriteBlock, Echo::Check, answer);
  // Inside its "Ошибка записи" box the update may have ended (its device
  // lost) or a newer one started: this block's answer concerns nobody now.
  if (generation != generation_ || phase_ != Phase::Streaming) return false;
  window_.setProgressPosition(static_cast<int>(NextAddress - kImageStart));

  const bool confirmed = answered == Answer::Expected;
  if (!confirmed) {
    blockFailed_ = true;
    ++unconfirmed_;
  }
  // The box is for the checksum of an answer to this block; a failed
  // exchange has reported its own failure, and what its buffer holds may
  // answer an earlier block.
  if (answered == Answer::Other) box_.showModal("Сбой записи 1 ", "", BoxIcon::None);
  if (generation != generation_ || phase_ != Phase::Streaming) return false;
  // One bad block (or marking) is shown and streamed past; a device that
  // fails a second one fails them all (write-protected flash, an erase it
  // did not do), and a box per block would hold the window for thousands.
  if (!confirmed && unconfirmed_ > 1) fail();
  return true;
}

void FirmwareUpdate::Timer2Timer() {
  // Off for the length of the tick, so that a box shown here cannot let
  // the tick run again inside itself.
  window_.setTimerEnabled(TimerId::Timer2, false);
  if (phase_ != Phase::Streaming) return;
  window_.setProgressMax(static_cast<int>(kImageSize));

  // Checked before every block: a removal or a forgotten device seen in a
  // box of an earlier block ends the update, and no block may reach a
  // device that was plugged in anew without being erased.
  if (!streamingToItsDevice()) return;
  if (NextAddress >= kImageEnd) {
    phase_ = Phase::AwaitingCompletion;
    window_.setTimerEnabled(TimerId::Timer3, true);
    return;
  }

  const std::uint32_t generation = generation_;
  try {
    for (std::size_t sent = 0; sent < kSliceBytes && NextAddress < kImageEnd; sent += kBlockBytes) {
      // sendBlock is false when the update ended, or a newer one started,
      // inside one of the block's boxes: this tick is over.
      if (!streamingToItsDevice() || !sendBlock()) return;
    }
  } catch (const std::exception&) {
    if (generation == generation_) fail();
    return;
  }

  if (!streamingToItsDevice()) return;
  window_.setTimerEnabled(TimerId::Timer2, true);
}

bool FirmwareUpdate::streamingToItsDevice() {
  if (phase_ != Phase::Streaming) return false;  // ended inside a box
  if (onUpdatedDevice()) return true;
  fail();
  return false;
}

void FirmwareUpdate::Timer3Timer() {
  // Runs once per update: a tick while the completion's own write shows
  // its box, or one without an update to complete, only stops the timer.
  if (phase_ != Phase::AwaitingCompletion) {
    window_.setTimerEnabled(TimerId::Timer3, false);
    return;
  }
  phase_ = Phase::Completing;

  // The device stays marked incomplete unless every block was confirmed:
  // the preparation's 0x88 was read back before the erase.
  bool marked = false;
  const std::uint32_t generation = generation_;
  if (!blockFailed_ && onUpdatedDevice()) {
    // A device whose write bits went off during the update may have
    // confirmed blocks its flash never took (a checksum of what it
    // received): it is not marked complete.
    bool writeBits = false;
    try {
      writeBits = writeBitsSet();
    } catch (const std::exception&) {
    }
    if (!writeBits && onUpdatedDevice()) window_.appendLog("Биты записи не установлены");
    if (writeBits && onUpdatedDevice()) {
      protocol_.EepromWriteByte(kFirmwareStateByte, kFirmwareComplete);
      // The update ended (its device lost), or a newer one started, inside its box.
      if (generation != generation_ || phase_ != Phase::Completing) return;
      // Whatever the write's answers said, the device says itself what it
      // holds, in an answer to a read that reached it.
      if (onUpdatedDevice()) {
        marked =
            protocol_.EepromReadBack(kFirmwareStateByte, kFirmwareComplete) == Answer::Expected;
      }
    }
  }
  if (generation != generation_ || phase_ != Phase::Completing) return;
  if (!marked) {
    fail();
    return;
  }
  endUpdate();
  window_.appendLog("Прошивка успешно");
  window_.setB1Enabled(false);
  // The poll reads the serial number again and arms B1: also for a device
  // plugged in anew inside a box of the completion, which the poll there
  // has identified already.
  state_.SerialShown = false;
  phase_ = Phase::Idle;
  outcome_ = Outcome::Succeeded;
}

}  // namespace zk
