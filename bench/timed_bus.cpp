/*
 * Wraps each device the bus opens in a handle that times its feature transfers in the caller's
 * thread. The handle refers to the backend's clock and hook, not to copies, so both must outlive
 * it, and a hook set after opening takes effect from the next transfer. Input reads pass through
 * untimed.
 */
#include "timed_bus.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace zk::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Busy-waits: a sleep wakes up tens of microseconds late, which over
// 13,000 transfers would be the figure measured.
void waitUntil(Clock::time_point deadline) {
  while (Clock::now() < deadline) {
  }
}

class TimedHandle final : public HidBackendDevice {
 public:
  TimedHandle(TransferClock& clock, std::unique_ptr<HidBackendDevice> inner,
              const std::function<void()>& onTransfer)
      : clock_(clock), inner_(std::move(inner)), onTransfer_(onTransfer) {}
  int FeatureReportByteLength() const override { return inner_->FeatureReportByteLength(); }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return timed([&] { return inner_->SetFeature(report); });
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    return timed([&] { return inner_->GetFeature(report); });
  }
  int readInput(std::span<std::uint8_t> buffer) override { return inner_->readInput(buffer); }
  void cancelInput() override { inner_->cancelInput(); }

 private:
  template <typename Transfer>
  bool timed(Transfer transfer) {
    const auto start = Clock::now();
    const bool ok = transfer();
    // Counted from the start: with `exact` at 250 us, a call of 40 us is followed by 210 us of
    // waiting, while one of 300 us gets none and lasts 300.
    if (clock_.exact.count() > 0) waitUntil(start + clock_.exact);
    clock_.inside += Clock::now() - start;
    ++clock_.count;
    // Called last, so its own time stays out of `inside` and it finds the count already raised,
    // for failed transfers too.
    if (onTransfer_) onTransfer_();
    return ok;
  }
  TransferClock& clock_;
  std::unique_ptr<HidBackendDevice> inner_;
  const std::function<void()>& onTransfer_;
};

}  // namespace

HidOpenResult TimedBackend::open(const HidInterfaceInfo& info) {
  HidOpenResult result = bus_.open(info);
  if (result.device)
    result.device = std::make_unique<TimedHandle>(clock_, std::move(result.device), onTransfer);
  return result;
}

}  // namespace zk::bench
