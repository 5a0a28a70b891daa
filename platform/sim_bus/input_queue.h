// The input reports waiting on one open interface of a simulated bus, and
// the blocking read that hidapi's reader thread makes of them: it waits
// until a report comes, the read is cancelled (0) or the device is gone
// (-1, once the reports that came before have been read).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace zk::sim {

class InputQueue {
 public:
  int read(std::span<std::uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return cancelled_ || gone_ || !queue_.empty(); });
    if (cancelled_) return 0;
    if (queue_.empty()) return -1;  // gone
    std::vector<std::uint8_t> report = std::move(queue_.front());
    queue_.pop_front();
    const std::size_t size = std::min(report.size(), buffer.size());
    std::memcpy(buffer.data(), report.data(), size);
    return static_cast<int>(size);
  }
  void cancel() {
    change([&] { cancelled_ = true; });
  }
  void push(std::vector<std::uint8_t> report) {
    change([&] { queue_.push_back(std::move(report)); });
  }
  void markGone() {
    change([&] { gone_ = true; });
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  template <typename F>
  void change(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    wake_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool cancelled_ = false;
  bool gone_ = false;
};

}  // namespace zk::sim
