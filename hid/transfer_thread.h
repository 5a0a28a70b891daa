// The feature transfers of one open device, made on a thread of their own
// so that the user-interface thread waits for each at most a bound: the
// back ends' transfer path (platform/linux/, platform/windows/).
//
// A device can stay on the bus and complete no transfer (its firmware
// hung). The first transfer to it is waited for the normal bound, as
// Linux's kernel bounds a control transfer; once one has run into its
// bound, each later one is waited for `afterTimeout` only, until one
// completes again (the device answered, well or not) and the normal bound
// returns. A transfer the system cannot end at once (hidraw's ioctl cannot
// be cancelled, wine ignores a cancel) keeps the thread: while it is still
// with the system, later transfers fail at once, so an exchange runs its
// failure path instead of waiting out one bound after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zk {

// How a transfer ended, as the system tells it.
enum class TransferEnd {
  Done,      // the device answered
  Failed,    // the system failed it otherwise (a stall, a short answer)
  TimedOut,  // the system gave up waiting for the device, or the wait ran out
  Gone,      // the device is no longer there behind this handle
};

struct TransferBounds {
  // The wait for a transfer to a device that answers.
  std::chrono::milliseconds normal{5000};
  // The wait for each transfer after one has run into its bound.
  std::chrono::milliseconds afterTimeout{250};
  // How long the first transfer after a cancelled one waits for it to end
  // (a cancel the system honours ends it soon after); 0 where none can be
  // cancelled.
  std::chrono::milliseconds cancelGrace{0};
};

class TransferThread {
 public:
  // Runs on the thread: sends `buffer` (reading false) or reads into it
  // (reading true; byte 0 carries the report ID in).
  using Transfer = std::function<TransferEnd(bool reading, std::vector<std::uint8_t>& buffer)>;

  // `cancel` asks the system to end the transfer in progress; it is called
  // once for each transfer whose wait ran out, and for one still running
  // when the object goes (empty: none can be cancelled). `close` runs on
  // the thread when it ends, after its last transfer: it closes what the
  // transfers use.
  TransferThread(TransferBounds bounds, Transfer transfer, std::function<void()> cancel,
                 std::function<void()> close);
  // Ends the thread once its transfer, if any, has ended: at once when it
  // is idle, else in the system's time without waiting for it.
  ~TransferThread();
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  // Hands the thread `report` and waits, as above. On Done with `answer`
  // not empty, `answer` receives the bytes read. A transfer whose wait ran
  // out is TimedOut; Failed at once while the one before is still with the
  // system.
  TransferEnd run(std::span<const std::uint8_t> report, std::span<std::uint8_t> answer);

  // A transfer has ended with Gone: the handle is dead for good.
  bool gone() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zk
