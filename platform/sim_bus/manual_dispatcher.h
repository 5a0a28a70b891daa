// A UiDispatcher whose queue the owner drains by hand: the event loop of
// tests and of programs without one. post() may be called from any thread;
// the tasks run on the thread that drains.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "hid/hid_backend.h"

namespace zk::sim {

class ManualDispatcher final : public UiDispatcher {
 public:
  ~ManualDispatcher() override;  // queued tasks are dropped unrun

  void post(std::function<void()> task) override;

  // Runs the oldest queued task; false when none was queued.
  bool runOne();
  // Runs tasks, also those posted meanwhile, until the queue is empty;
  // returns how many ran.
  int drain();
  std::size_t pending() const;
  // Waits until at least `count` tasks are queued (posted by another
  // thread); false if that did not happen within `limit`, which only bounds
  // a hang of a faulty program.
  bool waitForPending(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace zk::sim
