// timeBeginPeriod(1) and timeEndPeriod(1), as winmm pairs them.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include "platform/windows/timer_resolution_windows.h"
#include "platform/timer_resolution.h"

namespace zk {

namespace windows_timer {

bool begin() { return timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR; }
bool end() { return timeEndPeriod(kPeriodMs) == TIMERR_NOERROR; }

}  // namespace windows_timer

namespace {
class WinmmPeriod final : public TimerResolution {
 public:
  void request() override { windows_timer::begin(); }
  void release() override { windows_timer::end(); }
};
}  // namespace

TimerResolution& systemTimerResolution() {
  static WinmmPeriod period;
  return period;
}

}  // namespace zk
