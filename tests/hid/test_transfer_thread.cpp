// The bounded transfer thread of the back ends, with transfers the test
// holds and lets go: how long each is waited for, what fails at once, what
// is cancelled, and that a transfer given up on never writes the caller's
// answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "hid/transfer_thread.h"

namespace zk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Transfers that end as the test says: at once with an outcome, or once
// let go.
class HeldTransfers {
 public:
  // The next transfers are held until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release(TransferEnd outcome) {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      outcome_ = outcome;
    }
    changed_.notify_all();
  }
  void answer(TransferEnd outcome) { release(outcome); }
  // Waits until the thread is idle again.
  void waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

  TransferThread::Transfer transfer() {
    return [this](bool, std::vector<std::uint8_t>& buffer) {
      std::unique_lock lock(mutex_);
      ++running_;
      ++started;
      changed_.wait(lock, [&] { return !holding_; });
      buffer.assign(buffer.size(), 0xAB);
      --running_;
      changed_.notify_all();
      return outcome_;
    };
  }

  std::atomic<int> started = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  TransferEnd outcome_ = TransferEnd::Done;
  int running_ = 0;
};

struct Timed {
  TransferEnd end;
  Clock::duration took;
};

class TransferThreadTest : public ::testing::Test {
 protected:
  Timed run() {
    std::vector<std::uint8_t> report(25, 1);
    const auto start = Clock::now();
    const TransferEnd end = thread.run(report, answer);
    return {end, Clock::now() - start};
  }
  // The next transfer once the one the system held has ended: the thread
  // notes its end a moment after the system returns.
  Timed runOnceEnded() {
    device.waitIdle();
    for (;;) {
      const int started = device.started.load();
      const Timed timed = run();
      if (timed.end != TransferEnd::Failed || device.started != started) return timed;
      std::this_thread::sleep_for(1ms);
    }
  }

  // A tenth of the real bounds.
  const TransferBounds bounds{500ms, 25ms};
  HeldTransfers device;
  int cancels = 0;
  int closes = 0;
  std::vector<std::uint8_t> answer = std::vector<std::uint8_t>(25, 0);
  TransferThread thread{bounds, device.transfer(), [this] { ++cancels; }, [this] { ++closes; }};
};

// The waits, step by step: the normal bound, then once one has run into it
// the short one until a transfer completes, then the normal one again.
TEST_F(TransferThreadTest, AfterOneRunsIntoItsBoundTheLaterOnesWaitShortUntilOneCompletes) {
  EXPECT_EQ(run().end, TransferEnd::Done);
  EXPECT_EQ(answer, std::vector<std::uint8_t>(25, 0xAB));
  answer.assign(25, 0);

  device.hold();
  Timed first = run();
  EXPECT_EQ(first.end, TransferEnd::TimedOut);
  EXPECT_GE(first.took, 500ms);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(answer, std::vector<std::uint8_t>(25, 0));

  // Still with the system: fails at once, nothing started, nothing cancelled.
  Timed busy = run();
  EXPECT_EQ(busy.end, TransferEnd::Failed);
  EXPECT_LT(busy.took, 20ms);
  EXPECT_EQ(device.started, 2);

  // It ends late (the system's own timeout): the answer stays untouched.
  device.release(TransferEnd::TimedOut);
  device.waitIdle();
  EXPECT_EQ(answer, std::vector<std::uint8_t>(25, 0));
  device.hold();
  Timed shortWait = runOnceEnded();
  EXPECT_EQ(shortWait.end, TransferEnd::TimedOut);
  EXPECT_GE(shortWait.took, 25ms);
  EXPECT_LT(shortWait.took, 400ms);
  EXPECT_EQ(cancels, 2);

  // One that completes, even as a failure, brings the normal bound back.
  device.answer(TransferEnd::Failed);  // lets the held one go too
  EXPECT_EQ(runOnceEnded().end, TransferEnd::Failed);
  EXPECT_EQ(device.started, 4);
  device.hold();
  Timed normal = run();
  EXPECT_GE(normal.took, 500ms);
  EXPECT_EQ(cancels, 3);
  device.release(TransferEnd::Done);
  runOnceEnded();  // idle when the fixture goes
}

// The system's own timeout (usbhid's ETIMEDOUT) counts as running into the
// bound; a success after the short wait brings the normal bound back.
TEST_F(TransferThreadTest, TheSystemsOwnTimeoutShortensTheNextWaitToo) {
  device.answer(TransferEnd::TimedOut);
  EXPECT_EQ(run().end, TransferEnd::TimedOut);
  EXPECT_EQ(cancels, 0);  // it ended by itself
  device.hold();
  EXPECT_LT(run().took, 400ms);
  device.release(TransferEnd::Done);
  EXPECT_EQ(runOnceEnded().end, TransferEnd::Done);
  EXPECT_EQ(answer, std::vector<std::uint8_t>(25, 0xAB));
  device.hold();
  EXPECT_GE(run().took, 500ms);
  device.release(TransferEnd::Done);
  runOnceEnded();  // idle when the fixture goes
}

TEST_F(TransferThreadTest, ADeadHandleIsToldAndClosedOnceWhenTheThreadEnds) {
  EXPECT_FALSE(thread.gone());
  device.answer(TransferEnd::Gone);
  EXPECT_EQ(run().end, TransferEnd::Gone);
  EXPECT_TRUE(thread.gone());
  EXPECT_EQ(closes, 0);
}

// Going while the system holds a transfer: cancelled once, closed after it
// ends, without waiting for it.
TEST(TransferThread, GoingWhileATransferIsHeldCancelsItOnceAndClosesAfterIt) {
  HeldTransfers device;
  std::atomic<int> cancels = 0, closes = 0;
  std::vector<std::uint8_t> report(25), answer(25);
  {
    TransferThread thread(
        {500ms, 25ms}, device.transfer(), [&] { ++cancels; }, [&] { ++closes; });
    device.hold();
    EXPECT_EQ(thread.run(report, answer), TransferEnd::TimedOut);
    EXPECT_EQ(cancels, 1);
  }
  EXPECT_EQ(cancels, 1);  // cancelled already
  EXPECT_EQ(closes, 0);
  device.release(TransferEnd::Failed);
  for (int i = 0; i < 200 && closes == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(closes, 1);

  {
    TransferThread thread(
        {500ms, 25ms}, device.transfer(), [&] { ++cancels; }, [&] { ++closes; });
    EXPECT_EQ(thread.run(report, answer), TransferEnd::Failed);
  }
  EXPECT_EQ(closes, 2);  // idle: closed before the object is gone
  EXPECT_EQ(cancels, 1);
}

}  // namespace
}  // namespace zk
