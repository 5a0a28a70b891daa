// The winmm calls behind the Windows timer resolution, for its test.
#pragma once

namespace zk::windows_timer {

inline constexpr unsigned kPeriodMs = 1;
// timeBeginPeriod(1), timeEndPeriod(1); true when winmm says TIMERR_NOERROR.
bool begin();
bool end();

}  // namespace zk::windows_timer
