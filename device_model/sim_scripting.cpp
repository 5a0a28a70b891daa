// The simulated device's scripting: faults armed on cue, presence, resets
// and input reports.
#include <utility>

#include "device_model/sim_device.h"

namespace zk::sim {

// Arms the device's scripted faults and carries out those that depend on a transfer count. Most
// arming methods just append to a queue or set a countdown; afterTransfer runs the countdowns down
// and fires what is due, while a count of zero or less acts at once. Both kinds of reset and a
// reconnection go through reset(), which drops work in progress and leaves armed faults alone.
void SimDevice::scriptStatusFor(std::uint8_t command, std::vector<int> statuses) {
  auto& queue = statusFor_[command];
  queue.insert(queue.end(), statuses.begin(), statuses.end());
}

void SimDevice::scriptStatusNext(std::vector<int> statuses) {
  statusNext_.insert(statusNext_.end(), statuses.begin(), statuses.end());
}

// Does nothing once the device is gone, so onDisconnect does not fire a second time.
void SimDevice::disappearAfter(int transfers) {
  if (!present_) return;
  if (transfers <= 0) {
    vanish();
  } else {
    disappearIn_ = transfers;
  }
}

void SimDevice::vanish() {
  // The state changes before the callback, so a handler sees the device gone and can call
  // reconnect() without being overwritten.
  present_ = false;
  disappearIn_ = -1;
  if (onDisconnect) onDisconnect();
}

void SimDevice::reconnect() {
  present_ = true;
  disappearIn_ = -1;
  reset();
}

void SimDevice::reset() {
  answer_.fill(0);
  // The next answer is built over this frame, so old result bytes would resurface if it were kept.
  built_.fill(0);
  received_.fill(0);
  working_ = false;
  held_.reset();
  refused_ = false;
  late_.reset();
  afterLateRead_.reset();
  catchingUp_ = false;
}

void SimDevice::resetAfter(int transfers, Reset kind) {
  resetKind_ = kind;
  if (transfers <= 0) {
    resetIn_ = -1;
    doReset();
  } else {
    resetIn_ = transfers;
  }
}

void SimDevice::doReset() {
  reset();
  if (resetKind_ != Reset::Reenumerate || !present_) return;
  vanish();
  if (onReturn) {
    // A handler takes the place of the automatic reconnect().
    onReturn();
  } else {
    reconnect();
  }
}

void SimDevice::emitInputReport(std::vector<std::uint8_t> bytes) {
  if (present_ && onInputReport) onInputReport(bytes);
}

void SimDevice::emitInputReportAfter(int transfers, std::vector<std::uint8_t> bytes) {
  if (transfers <= 0) {
    emitInputReport(std::move(bytes));
    return;
  }
  // There is one slot: a second call replaces the pending report and its countdown.
  pendingInput_ = std::move(bytes);
  inputIn_ = transfers;
}

SimDevice::ArmedFaults SimDevice::armedFaults() const {
  int scripted = static_cast<int>(statusNext_.size());
  for (const auto& [command, queue] : statusFor_) scripted += static_cast<int>(queue.size());
  // The values follow the field order of ArmedFaults; all are int, so a swap would still compile.
  return {scripted,
          failSends_,
          failReads_,
          corruptEchoes_,
          wrongChecksums_,
          failErases_,
          inputIn_,
          disappearIn_,
          dropNext_ != kNotArmed ? 1 : 0,
          lateNext_ != kNotArmed ? 1 : 0,
          resetIn_};
}

void SimDevice::disarmFaults() {
  statusNext_.clear();
  statusFor_.clear();
  failSends_ = failReads_ = corruptEchoes_ = wrongChecksums_ = failErases_ = 0;
  inputIn_ = disappearIn_ = resetIn_ = -1;
  dropNext_ = lateNext_ = kNotArmed;
  pendingInput_.clear();
}

void SimDevice::afterTransfer() {
  // A countdown of 2 drops to 1 on the first transfer and fires on the second. The report precedes
  // reset and disappearance, since an absent device emits nothing.
  if (inputIn_ > 0 && --inputIn_ == 0) {
    inputIn_ = -1;
    emitInputReport(std::move(pendingInput_));
    pendingInput_.clear();
  }
  if (resetIn_ > 0 && --resetIn_ == 0) {
    resetIn_ = -1;
    doReset();
  }
  if (disappearIn_ > 0 && --disappearIn_ == 0) vanish();
}

}  // namespace zk::sim
