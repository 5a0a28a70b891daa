// What the core needs around it when a benchmark drives it directly: a
// window that keeps only its timers and counts successes, a box that only
// counts, and waits that take no time.
#pragma once

#include <string>

#include "monitor/window_surface.h"
#include "protocol/services.h"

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

class NoBox final : public ModalBox {
 public:
  void showModal(const std::string&, const std::string&, BoxIcon) override { ++shown; }
  int shown = 0;
};

class NoWait final : public BlockingWait {
 public:
  void waitMs(int) override {}
};

}  // namespace zk::bench
