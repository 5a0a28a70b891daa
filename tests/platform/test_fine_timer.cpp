// The update's fine timer against the system's own: it ticks on its
// period, as a QTimer does and as event filters see a QTimer tick, and it
// is silent once stopped, whatever expiries were already on their way.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/fine_timer.h"

namespace zk::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_fine_timer";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

// Runs the event loop until `done` or `limit`.
bool runUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

// Keeps the thread from its event loop, as a tick of the update does.
void busy(milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
  }
}

// The timer events an object is sent.
class TimerEvents final : public QObject {
 public:
  explicit TimerEvents(QObject* watched) { watched->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++count;
    return false;
  }
  int count = 0;
};

class FineTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
};

TEST_F(FineTimerTest, TicksOnItsPeriodNeverEarlyAndAsATimerEvent) {
  constexpr int kIntervalMs = 20;
  FineTimer timer(nullptr, kIntervalMs);
  const TimerEvents seen(&timer);
  std::vector<Clock::duration> ticks;
  Clock::time_point started;
  QObject::connect(&timer, &FineTimer::timeout, [&] { ticks.push_back(Clock::now() - started); });
  EXPECT_EQ(timer.interval(), kIntervalMs);
  EXPECT_FALSE(timer.isActive());

  started = Clock::now();
  timer.start();
  EXPECT_TRUE(timer.isActive());
  ASSERT_TRUE(runUntil([&] { return ticks.size() >= 5; }));
  timer.stop();
  // The k-th tick comes k periods after the start at the earliest (less
  // the system clock's millisecond, on Windows).
  for (std::size_t k = 0; k < ticks.size(); ++k)
    EXPECT_GE(ticks[k], milliseconds(kIntervalMs * (k + 1) - 1)) << "tick " << k + 1;
  EXPECT_EQ(seen.count, static_cast<int>(ticks.size())) << "each tick is a timer event";
}

TEST_F(FineTimerTest, AtTheUpdatesPeriodItTicksOnAndOn) {
  FineTimer timer(nullptr, 1);
  int ticks = 0;
  QObject::connect(&timer, &FineTimer::timeout, [&] { ++ticks; });
  timer.start();
  EXPECT_TRUE(runUntil([&] { return ticks >= 50; }));
  timer.stop();
}

// An update's tick switches its timer off first and on again at its end;
// a box inside it runs the event loop meanwhile.
TEST_F(FineTimerTest, StoppedItIsSilentEvenForExpiriesAlreadyDue) {
  FineTimer timer(nullptr, 1);
  int ticks = 0;
  QObject::connect(&timer, &FineTimer::timeout, [&] { ++ticks; });
  timer.start();
  busy(milliseconds(30));  // expiries pile up behind the busy thread
  timer.stop();
  EXPECT_FALSE(timer.isActive());
  const auto end = Clock::now() + milliseconds(100);
  while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(ticks, 0);
}

// Not one tick for each of the 20 missed: one, and those falling due while
// the loop runs.
TEST_F(FineTimerTest, ExpiriesMissedWhileBusyComeAsOneTick) {
  constexpr int kIntervalMs = 5;
  FineTimer timer(nullptr, kIntervalMs);
  int ticks = 0;
  QObject::connect(&timer, &FineTimer::timeout, [&] { ++ticks; });
  timer.start();
  busy(milliseconds(20 * kIntervalMs));
  const auto start = Clock::now();
  QCoreApplication::processEvents();
  const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  timer.stop();
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 2 + spent / kIntervalMs) << "in " << spent << " ms";
}

TEST_F(FineTimerTest, StartedAgainItsPeriodStartsAnew) {
  constexpr int kIntervalMs = 40;
  FineTimer timer(nullptr, kIntervalMs);
  Clock::time_point restarted;
  Clock::duration first{};
  int ticks = 0;
  QObject::connect(&timer, &FineTimer::timeout, [&] {
    if (ticks++ == 0) first = Clock::now() - restarted;
  });
  timer.start();
  busy(milliseconds(kIntervalMs * 3 / 4));
  restarted = Clock::now();
  timer.start();
  ASSERT_TRUE(runUntil([&] { return ticks >= 1; }));
  timer.stop();
  EXPECT_GE(first, milliseconds(kIntervalMs - 1));
}

// A timer destroyed with expiries on their way takes them along.
TEST_F(FineTimerTest, DestroyedRunningItLeavesNothingBehind) {
  int ticks = 0;
  {
    FineTimer timer(nullptr, 1);
    QObject::connect(&timer, &FineTimer::timeout, [&] { ++ticks; });
    timer.start();
    busy(milliseconds(10));
  }
  const auto end = Clock::now() + milliseconds(50);
  while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace zk::test
