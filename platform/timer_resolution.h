// The system timer's resolution while an update runs. On Windows it is
// 15.6 ms unless a program asks for better, which would stretch the 1 ms
// and 2 ms streaming timers and the protocol's 10 ms and 5 ms waits; the
// request is held only while an update runs, since a raised resolution
// costs the whole machine power. Elsewhere the timers need no request.
#pragma once

namespace zk {

class TimerResolution {
 public:
  virtual ~TimerResolution() = default;
  // Asks for 1 ms; each call is matched by one release().
  virtual void request() = 0;
  virtual void release() = 0;
};

// The system's: timeBeginPeriod(1) and timeEndPeriod(1) on Windows,
// nothing elsewhere.
TimerResolution& systemTimerResolution();

}  // namespace zk
