// The core driven directly by a benchmark, on the quiet device: a window
// that keeps only its timers and counts successes, and one whole update
// run as the window's timers would run it (B1Click, the Timer2 ticks
// until the hand-over, the Timer3 completion), with a count taken at each
// stage.
#pragma once

#include <string>

#include "monitor/window_surface.h"
#include "quiet_device.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::bench {

// The blocks of the carried image: 0x6000..0x1FFFF in 16-byte blocks.
constexpr long long kBlocks = 0x1A000 / 16;

class QuietWindow final : public WindowSurface {
 public:
  void appendLog(const std::string& line) override {
    if (line == "Прошивка успешно") ++successes;
  }
  void setTitle(const std::string&) override {}
  void setLabel1(const std::string&) override {}
  void setL3(const std::string&) override {}
  void setE1(const std::string&) override {}
  void clearLog() override {}
  void setProgressMax(int) override {}
  void setProgressPosition(int) override {}
  void setB1Enabled(bool) override {}
  void setTimerEnabled(TimerId timer, bool enabled) override {
    timers_[static_cast<int>(timer)] = enabled;
  }
  bool timerEnabled(TimerId timer) const override { return timers_[static_cast<int>(timer)]; }
  void updateEnded() override {}

  int successes = 0;

 private:
  bool timers_[3] = {true, false, false};  // by TimerId
};

// What `count` said around one update: the streaming's share (the Timer2
// ticks) and the whole update's.
struct UpdateCounts {
  long long streaming = 0;
  long long update = 0;
};

class QuietCore {
 public:
  QuietCore() { core_.state().CurrentDevice = &device_.hid; }
  QuietCore(const QuietCore&) = delete;
  QuietCore& operator=(const QuietCore&) = delete;

  // One whole update; `count` gives a running count (allocations so far).
  template <typename Count>
  UpdateCounts update(Count count) {
    const long long start = count();
    core_.B1Click();
    const long long streaming = count();
    while (window_.timerEnabled(TimerId::Timer2)) core_.Timer2Timer();
    UpdateCounts counts;
    counts.streaming = count() - streaming;
    if (window_.timerEnabled(TimerId::Timer3)) core_.Timer3Timer();
    counts.update = count() - start;
    return counts;
  }

  // Every update so far succeeded, and there were `updates` of them.
  bool succeeded(long long updates) const {
    return window_.successes == updates && box_.shown == 0;
  }

 private:
  QuietDevice device_;
  QuietWindow window_;
  NoBox box_;
  NoWait wait_;
  UpdaterCore core_{window_, box_, wait_, BuildFirmware()};
};

}  // namespace zk::bench
