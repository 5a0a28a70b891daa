// The window as the logic drives it, under its control names.
#pragma once

#include <string>

#include "protocol/services.h"

namespace zk {

enum class TimerId { Timer1, Timer2, Timer3 };

// Implemented by the Qt window and by the tests' fake. All texts are UTF-8.
// appendLog (from EventLog) adds a line at the end of the log list LB.
class WindowSurface : public EventLog {
 public:
  virtual void setTitle(const std::string& text) = 0;
  virtual void setLabel1(const std::string& text) = 0;  // status line
  virtual void setL3(const std::string& text) = 0;      // battery
  virtual void setE1(const std::string& text) = 0;      // serial number box
  virtual void clearLog() = 0;                          // LB as a whole
  virtual void setProgressMax(int maximum) = 0;         // Pr1
  virtual void setProgressPosition(int position) = 0;   // Pr1
  virtual void setB1Enabled(bool enabled) = 0;
  virtual void setTimerEnabled(TimerId timer, bool enabled) = 0;
  virtual bool timerEnabled(TimerId timer) const = 0;
  // The update started at the last click of B1 has ended, however it
  // ended: what the window holds for an update (the 1 ms timer period)
  // goes back. Told once for each update, after its timers are set for the
  // poll and before its outcome is logged.
  virtual void updateEnded() = 0;
};

}  // namespace zk
