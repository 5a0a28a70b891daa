// The program's window in a benchmark, as the benchmarks of a whole update
// in the event loop share it: made on the HID stack the benchmark brings,
// with the program's firmware and timer resolution, its waits real sleeps
// that are counted, every box answered OK and counted; and one update run
// in the event loop from the click on B1 to its outcome in the log.
#pragma once

#include <chrono>
#include <functional>

#include "protocol/services.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"
#include "ui/program_parts.h"

class QEventLoop;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace zk {
class FineTimer;
}

namespace zk::bench {

using Clock = std::chrono::steady_clock;
using Ns = std::chrono::nanoseconds;

double ms(Clock::duration span);

// Before the application object: the offscreen platform unless one is
// asked for, and no high-DPI scaling, so that the window paints alike on
// every display.
void prepareQtPlatform();

// The protocol's waits, real sleeps, with what was asked and what it took.
class CountingWait final : public BlockingWait {
 public:
  void waitMs(int milliseconds) override;
  long long askedMs = 0;
  Ns inside{0};

 private:
  SleepWait sleep_;
};

class BenchWindow {
 public:
  // Shows the window; its controller scans once the event loop runs.
  explicit BenchWindow(HidStackFactory makeHidStack);
  ~BenchWindow();
  BenchWindow(const BenchWindow&) = delete;
  BenchWindow& operator=(const BenchWindow&) = delete;

  // Runs the event loop until a device is armed for an update (B1
  // enabled); false after `limit`.
  bool runUntilArmed(std::chrono::seconds limit);

  // One update, from the event loop: `beforeClick`, then the click on B1;
  // returns at its outcome in the log, or after ten minutes: true on
  // "Прошивка успешно". The ticks of Timer2 and Timer3 are counted anew.
  bool runUpdate(const std::function<void()>& beforeClick = {});

  // Of the last update: from the click to its outcome, the click alone
  // (the preparation, B1Click), its ticks and the timer periods they
  // waited (each Timer2 tick 1 ms, the Timer3 tick 2 ms).
  Ns elapsed() const { return ended_ - started_; }
  Ns inClick() const { return clicked_ - started_; }
  int timer2Ticks() const { return timer2Ticks_; }
  int timer3Ticks() const { return timer3Ticks_; }
  long long timerPeriodsMs() const;

  CountingWait wait;  // the window's; made before it
  int boxesShown = 0;
  // The window's controls, by their object names.
  QPushButton* B1 = nullptr;
  QListWidget* LB = nullptr;
  QProgressBar* Pr1 = nullptr;
  FineTimer* Timer2 = nullptr;
  FineTimer* Timer3 = nullptr;

 private:
  void lineAppended(int row);

  MessageBoxes boxes_;
  TMForm form_;

  QEventLoop* updateLoop_ = nullptr;
  bool succeeded_ = false;
  Clock::time_point started_;
  Clock::time_point clicked_;
  Clock::time_point ended_;
  int timer2Ticks_ = 0;
  int timer3Ticks_ = 0;
};

}  // namespace zk::bench
