// winmm's timer period calls as the window makes them: 1 ms asked and
// given back, each answered TIMERR_NOERROR, and again after that.
#include <gtest/gtest.h>

#include "platform/timer_resolution.h"
#include "platform/windows/timer_resolution_windows.h"

namespace zk::windows_timer {
namespace {

TEST(WindowsTimerResolution, OneMillisecondIsAskedAndGivenBackInPairs) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(begin());
    EXPECT_TRUE(end());
  }
  TimerResolution& system = systemTimerResolution();
  system.request();
  system.release();
}

}  // namespace
}  // namespace zk::windows_timer
