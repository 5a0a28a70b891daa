// timeBeginPeriod(1) and timeEndPeriod(1), as winmm pairs them.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include "platform/windows/timer_resolution_windows.h"

namespace zk {

namespace windows_timer {

bool begin() { return timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR; }
bool end() { return timeEndPeriod(kPeriodMs) == TIMERR_NOERROR; }

void WinmmPeriod::request() {
  if (calls_.begin()) ++outstanding_;
}

void WinmmPeriod::release() {
  if (outstanding_ == 0) return;
  --outstanding_;
  calls_.end();
}

}  // namespace windows_timer

TimerResolution& systemTimerResolution() {
  static windows_timer::WinmmPeriod period({windows_timer::begin, windows_timer::end});
  return period;
}

}  // namespace zk
