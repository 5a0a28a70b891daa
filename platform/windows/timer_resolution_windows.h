// The winmm calls behind the Windows timer resolution, and the periods the
// program holds through them, for its tests.
#pragma once

#include "platform/timer_resolution.h"

namespace zk::windows_timer {

inline constexpr unsigned kPeriodMs = 1;
// timeBeginPeriod(1), timeEndPeriod(1); true when winmm says TIMERR_NOERROR.
bool begin();
bool end();

// The two calls a period is asked for and given back with: begin() and
// end() for the system; tests hand in counting ones.
struct PeriodCalls {
  bool (*begin)();
  bool (*end)();
};

// One 1 ms period asked of winmm for each request, given back by the next
// release. A release without a granted request gives nothing back: winmm
// counts periods for the whole process, and an extra timeEndPeriod would end
// another caller's.
class WinmmPeriod final : public TimerResolution {
 public:
  explicit WinmmPeriod(PeriodCalls calls) : calls_(calls) {}
  void request() override;
  void release() override;
  // Periods granted and not yet given back.
  int outstanding() const { return outstanding_; }

 private:
  PeriodCalls calls_;
  int outstanding_ = 0;
};

}  // namespace zk::windows_timer
