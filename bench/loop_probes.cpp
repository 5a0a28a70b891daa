/*
 * Observes timers, painting and event delivery without altering them: the filters return false, so
 * events go on to their receivers. StreamingHeap finds the bounds of the streaming from timer
 * events and announces them through onEdge. BarWatch relies on its `streaming` flag and cuts the
 * stretch into spans, from the starting edge through the samples to the closing edge.
 * ProfiledApplication works one level higher, in notify, and adds up time by event type and
 * allocations made in painting.
 */
#include "loop_probes.h"

#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWidget>
#include <algorithm>

#include "heap_counter.h"
#include "platform/fine_timer.h"
#include "ui/progress_bar.h"

namespace zk::bench {

using Clock = std::chrono::steady_clock;
using Ns = std::chrono::nanoseconds;

TickClock::TickClock(FineTimer* timer) {
  timer->installEventFilter(this);
  // Qt calls directly connected slots in the order of connection, so this one must be connected
  // last to see the tick's work finished.
  QObject::connect(timer, &FineTimer::timeout, this, [this] {
    if (!running) return;
    const Ns tick = Clock::now() - start_;
    longest = std::max(longest, tick);
    total += tick;
    ++ticks;
  });
}

bool TickClock::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Timer) start_ = Clock::now();
  return false;
}

StreamingHeap::StreamingHeap(QObject* timer2, QObject* timer3, const long long& painted)
    : timer2_(timer2), timer3_(timer3), painted_(painted) {
  timer2->installEventFilter(this);
  timer3->installEventFilter(this);
}

bool StreamingHeap::eventFilter(QObject* watched, QEvent* event) {
  if (!armed_ || event->type() != QEvent::Timer) return false;
  // The filter runs before the timer handles its event, so the first Timer2 tick falls inside the
  // count. The trace is switched on before the heap is read, which keeps its own allocations out.
  if (watched == timer2_ && !started_) {
    started_ = true;
    streaming = true;
    if (trace) traceHeap(true);
    start_ = heapAllocations();
    paintStart_ = painted_;
    if (onEdge) onEdge(start_, true);
  } else if (watched == timer3_ && started_) {
    // Read before the callbacks, so that what they allocate stays out, and before Timer3's handler
    // has run.
    const long long end = heapAllocations();
    allocations = end - start_;
    if (onEdge) onEdge(end, false);
    if (trace) traceHeap(false);
    streaming = false;
    inPainting = painted_ - paintStart_;
    armed_ = false;
  }
  return false;
}

BarWatch::BarWatch(QProgressBar* bar, const StreamingHeap& streaming)
    : bar_(bar), streaming_(streaming) {
  bar->installEventFilter(this);
  QStyleOptionProgressBar option;
  option.initFrom(bar_);
  // Measured once, so visibleChanges holds only while Pr1 keeps this width.
  length_ = bar_->style()->subElementRect(QStyle::SE_ProgressBarContents, &option, bar_).width();
}

bool BarWatch::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Paint && streaming_.streaming) ++repaints;
  return false;
}

void BarWatch::edge(long long heap, bool start) {
  // The closing edge ends the last span; the starting edge has no span behind it and only sets the
  // base.
  if (!start) account(heap);
  sampled_ = start;
  heapSampled_ = heap;
  repaintsSampled_ = repaints;
}

void BarWatch::sample() {
  if (!streaming_.streaming) return;
  account(heapAllocations());
  const auto* followed = static_cast<const ProgressBar*>(bar_);
  const qint64 steps = qint64(bar_->maximum()) - bar_->minimum();
  const int position = followed->position();
  // With a range of 0 to 1000 and a length of 200, positions 500 and 504 both fill 100 pixels and
  // 505 fills 101. At the ends, 0 gives -1 and 1000 gives -1001, values that no pixel count can
  // equal.
  const qint64 filled = position <= bar_->minimum() || position >= bar_->maximum() || steps <= 0
                            ? -1 - position
                            : (qint64(position) - bar_->minimum()) * length_ / steps;
  if (filled != filled_) ++visibleChanges, filled_ = filled;
}

// A span counts whole or not at all: if the heap goes from 500 to 540 while repaints go from 3 to
// 4, all 40 go to the repaints, whatever else allocated in between.
void BarWatch::account(long long heap) {
  if (sampled_ && repaints != repaintsSampled_) {
    inRepaintingSpans += heap - heapSampled_;
    ++repaintingSpans;
  }
  heapSampled_ = heap;
  repaintsSampled_ = repaints;
}

bool ProfiledApplication::notify(QObject* receiver, QEvent* event) {
  const bool paint = event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest;
  if (paint && !painting_) {
    // Painting, at whatever depth it happens (a repaint inside a handler).
    painting_ = true;
    const long long before = heapAllocations();
    // Calls itself with painting_ set, so the event takes the ordinary path below and is still
    // profiled. Paints nested in it are part of this difference and are not added twice.
    const bool handled = notify(receiver, event);
    paintAllocations += heapAllocations() - before;
    painting_ = false;
    return handled;
  }
  // A nested event is passed straight on; its time is already inside that of the outermost one.
  if (!profiling || depth_ > 0) return QApplication::notify(receiver, event);
  ++depth_;
  const auto start = Clock::now();
  const int type = event->type();
  const bool handled = QApplication::notify(receiver, event);
  spent[type] += Clock::now() - start;
  --depth_;
  return handled;
}

double leastRepaintAllocations(QWidget& parent, const QRect& where) {
  class Blank final : public QWidget {
   public:
    explicit Blank(QWidget* parent) : QWidget(parent) {
      setAttribute(Qt::WA_OpaquePaintEvent);
      setAttribute(Qt::WA_NoSystemBackground);
    }

   protected:
    void paintEvent(QPaintEvent*) override {}
  };
  Blank blank(&parent);
  blank.setGeometry(where);
  blank.show();
  // The first repaints size the backing store's and the painters' caches.
  for (int i = 0; i < 20; ++i) {
    blank.repaint();
    QApplication::processEvents();
  }
  constexpr int kRepaints = 100;
  const long long before = heapAllocations();
  // repaint() paints at once, where update() would merge the calls into fewer paints and spoil the
  // division.
  for (int i = 0; i < kRepaints; ++i) blank.repaint();
  return static_cast<double>(heapAllocations() - before) / kRepaints;
}

}  // namespace zk::bench
