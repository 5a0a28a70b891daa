#include "hid/transfer_thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace zk {

// Shared by the owner and the thread, which may outlive the owner while
// the system holds its last transfer.
struct TransferThread::State {
  State(TransferBounds b, Transfer t, std::function<void()> c, std::function<void()> e)
      : bounds(b), transfer(std::move(t)), cancel(std::move(c)), close(std::move(e)) {}

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || started != finished; });
      if (started == finished) break;  // stopping and idle
      // The buffer is this thread's while the transfer runs.
      const bool read = reading;
      lock.unlock();
      const TransferEnd end = transfer(read, buffer);
      lock.lock();
      outcome = end;
      if (end == TransferEnd::Gone) dead = true;
      finished = started;
      changed.notify_all();
    }
    lock.unlock();
    if (close) close();
  }

  const TransferBounds bounds;
  const Transfer transfer;
  const std::function<void()> cancel;
  const std::function<void()> close;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  bool stopping = false;
  std::uint64_t started = 0;
  std::uint64_t finished = 0;
  bool reading = false;
  std::vector<std::uint8_t> buffer;
  TransferEnd outcome = TransferEnd::Done;
  bool dead = false;
  // The last transfer ran into its bound, and none has completed since.
  bool bounded = false;
  // The running transfer's wait ran out and it was cancelled.
  bool cancelled = false;
  // A later transfer has waited the grace for the cancelled one.
  bool graceSpent = false;
};

TransferThread::TransferThread(TransferBounds bounds, Transfer transfer,
                               std::function<void()> cancel, std::function<void()> close)
    : state_(std::make_shared<State>(bounds, std::move(transfer), std::move(cancel),
                                     std::move(close))) {
  state_->thread = std::thread(&State::serve, state_);
}

TransferThread::~TransferThread() {
  State& s = *state_;
  bool idle = false;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    idle = s.started == s.finished;
    // Under the lock: the thread closes the handle only after it has taken
    // it again.
    if (!idle && !s.cancelled && s.cancel) {
      s.cancelled = true;
      s.cancel();
    }
  }
  s.changed.notify_all();
  if (idle) {
    s.thread.join();
  } else {
    s.thread.detach();  // it holds the state until the system lets go
  }
}

TransferEnd TransferThread::run(std::span<const std::uint8_t> report,
                                std::span<std::uint8_t> answer) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.started != s.finished) {
    // The one before outlived its wait. Once after a cancel, give the
    // system a moment to end it.
    if (s.cancelled && !s.graceSpent && s.bounds.cancelGrace.count() > 0) {
      s.graceSpent = true;
      s.changed.wait_for(lock, s.bounds.cancelGrace, [&] { return s.started == s.finished; });
    }
    if (s.started != s.finished) return TransferEnd::Failed;
  }
  s.reading = !answer.empty();
  s.buffer.assign(report.begin(), report.end());
  s.cancelled = false;
  s.graceSpent = false;
  const std::uint64_t job = ++s.started;
  s.changed.notify_all();
  const auto wait = s.bounded ? s.bounds.afterTimeout : s.bounds.normal;
  if (!s.changed.wait_for(lock, wait, [&] { return s.finished == job; })) {
    s.bounded = true;
    if (s.cancel) {
      s.cancelled = true;
      s.cancel();
    }
    return TransferEnd::TimedOut;
  }
  s.bounded = s.outcome == TransferEnd::TimedOut;
  if (s.outcome == TransferEnd::Done && !answer.empty()) {
    std::copy_n(s.buffer.begin(), std::min(answer.size(), s.buffer.size()), answer.begin());
  }
  return s.outcome;
}

bool TransferThread::gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->dead;
}

}  // namespace zk
