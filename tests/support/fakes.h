// Test doubles for the logic's surroundings: the window surface, the modal
// box and the blocking wait. They record what the logic did to them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/window_surface.h"
#include "protocol/services.h"

namespace zk::test {

// Records every wait instead of sleeping.
class FakeWait final : public BlockingWait {
 public:
  void waitMs(int milliseconds) override { waits.push_back(milliseconds); }
  int total() const {
    int sum = 0;
    for (int w : waits) sum += w;
    return sum;
  }
  std::vector<int> waits;
};

struct ShownBox {
  std::string text;
  std::string title;
  BoxIcon icon;
};

// Records every box; `onShow` runs while the box is "open", as the nested
// message loop of a real box would run timer ticks and notifications.
class FakeBox final : public ModalBox {
 public:
  void showModal(const std::string& text, const std::string& title, BoxIcon icon) override {
    shown.push_back({text, title, icon});
    if (onShow) onShow(shown.back());
  }
  std::vector<ShownBox> shown;
  std::function<void(const ShownBox&)> onShow;
};

class FakeLog final : public EventLog {
 public:
  void appendLog(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// The window as the logic sees it, with every control's state in the open.
class FakeWindow final : public WindowSurface {
 public:
  void appendLog(const std::string& line) override { LB.push_back(line); }
  void setTitle(const std::string& text) override { title = text; }
  void setLabel1(const std::string& text) override { Label1 = text; }
  void setL3(const std::string& text) override { L3 = text; }
  void setE1(const std::string& text) override { E1 = text; }
  void clearLog() override { LB.clear(); }
  void setProgressMax(int maximum) override { Pr1Max = maximum; }
  void setProgressPosition(int position) override { Pr1 = position; }
  void setB1Enabled(bool enabled) override { B1 = enabled; }
  void setTimerEnabled(TimerId timer, bool enabled) override {
    timers_[static_cast<int>(timer)] = enabled;
  }
  bool timerEnabled(TimerId timer) const override { return timers_[static_cast<int>(timer)]; }
  void updateEnded() override { ++updateEnds; }

  int timersRunning() const { return timers_[0] + timers_[1] + timers_[2]; }

  std::string title;
  std::string Label1;
  std::string L3;
  std::string E1;
  std::vector<std::string> LB;
  int Pr1 = 0;
  int Pr1Max = 127;
  bool B1 = false;
  int updateEnds = 0;

 private:
  // By TimerId; Timer1 starts enabled, as the window creates it.
  bool timers_[3] = {true, false, false};
};

}  // namespace zk::test
