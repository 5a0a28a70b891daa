// What the event-loop benchmark watches in the running program, besides
// its transfers: the time of each Timer2 tick, the heap allocations of one
// update's streaming and where they fall (the repaints of Pr1 or
// elsewhere), the time the loop spends on each kind of event, and the
// least repaint that Qt Widgets can make.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QtGlobal>
#include <chrono>
#include <climits>
#include <functional>
#include <vector>

class QProgressBar;
class QRect;
class QWidget;

namespace zk {
class FineTimer;
}

namespace zk::bench {

// Times each Timer2 tick: from the timer event reaching the timer to the
// end of the tick's handler (connected after the window's own).
class TickClock final : public QObject {
 public:
  explicit TickClock(FineTimer* timer);
  bool eventFilter(QObject*, QEvent* event) override;
  bool running = false;
  std::chrono::nanoseconds longest{0};
  std::chrono::nanoseconds total{0};
  int ticks = 0;

 private:
  std::chrono::steady_clock::time_point start_;
};

// The heap allocations of the process from the first Timer2 event after
// arm() to the first Timer3 event after it: the streaming of one update.
class StreamingHeap final : public QObject {
 public:
  StreamingHeap(QObject* timer2, QObject* timer3, const long long& painted);
  void arm() { armed_ = true, started_ = false, allocations = -1; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool trace = false;
  // Told the heap's count at the start (true) and the end of the streaming.
  std::function<void(long long, bool)> onEdge;
  bool streaming = false;  // between the two
  long long allocations = -1;
  long long inPainting = 0;  // of them

 private:
  QObject* timer2_;
  QObject* timer3_;
  const long long& painted_;
  long long paintStart_ = 0;
  bool armed_ = false;
  bool started_ = false;
  long long start_ = 0;
};

// The paint events of Pr1 during the streaming, and how often what it
// should show changes: its filled length, sampled after every transfer.
// The heap allocations between two transfers go to the repaints of Pr1
// where it painted in between, as it repaints at once in the block that
// moves it.
class BarWatch final : public QObject {
 public:
  BarWatch(QProgressBar* bar, const StreamingHeap& streaming);
  bool eventFilter(QObject*, QEvent* event) override;
  // The streaming's start and end: the first and the last span's bounds.
  void edge(long long heap, bool start);
  void sample();
  // The span up to `heap` goes to the repaints if Pr1 painted in it.
  void account(long long heap);
  long long repaints = 0;
  long long visibleChanges = 0;
  long long inRepaintingSpans = 0;  // allocations between two transfers with a repaint
  long long repaintingSpans = 0;

 private:
  QProgressBar* bar_;
  const StreamingHeap& streaming_;
  bool sampled_ = false;
  long long heapSampled_ = 0;
  long long repaintsSampled_ = 0;
  int length_ = 0;
  qint64 filled_ = LLONG_MIN;
};

// Time the loop spends on each kind of event, outermost deliveries only.
class ProfiledApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
  bool profiling = false;
  // By event type: a map would allocate for each type seen first.
  std::vector<std::chrono::nanoseconds> spent =
      std::vector<std::chrono::nanoseconds>(QEvent::MaxUser + 1, std::chrono::nanoseconds{0});
  long long paintAllocations = 0;  // made while painting

 private:
  int depth_ = 0;
  bool painting_ = false;
};

// The heap allocations of the least repaint Qt Widgets makes, for a widget
// laid over `where` in `parent`: nothing to draw, no background to clear.
double leastRepaintAllocations(QWidget& parent, const QRect& where);

}  // namespace zk::bench
