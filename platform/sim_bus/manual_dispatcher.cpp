/*
 * Keeps posted tasks in a first-in, first-out queue under one mutex, which is held only to move
 * tasks in or out and not while one runs, so that a task may itself post.
 */
#include "platform/sim_bus/manual_dispatcher.h"

#include <utility>

namespace zk::sim {

ManualDispatcher::~ManualDispatcher() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a task's destruction may post or wake.
}

void ManualDispatcher::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  posted_.notify_all();
}

bool ManualDispatcher::runOne() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  task();
  return true;
}

int ManualDispatcher::drain() {
  int ran = 0;
  while (runOne()) ++ran;
  return ran;
}

std::size_t ManualDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool ManualDispatcher::waitForPending(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so tasks queued earlier count and a count of 0
  // returns true at once.
  return posted_.wait_for(lock, limit, [&] { return queue_.size() >= count; });
}

}  // namespace zk::sim
