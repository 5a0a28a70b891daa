#include "platform/fine_timer.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <utility>

namespace zk {
namespace {
// The id of the events the system's expiries arrive as; Qt's timer ids
// start at 1.
constexpr int kNativeExpiry = 0;
}  // namespace

FineTimer::FineTimer(QObject* parent, int intervalMs)
    : QObject(parent), intervalMs_(intervalMs), native_(makeNativeTimer([this] { expired(); })) {}

FineTimer::~FineTimer() {
  if (native_) native_->disarm();
}

void FineTimer::start() {
  active_ = true;
  if (fallbackId_ != 0) killTimer(std::exchange(fallbackId_, 0));
  if (native_ && native_->arm(intervalMs_)) return;
  // A system out of timers still gets its ticks, at a QTimer's cost.
  fallbackId_ = startTimer(intervalMs_, Qt::PreciseTimer);
}

void FineTimer::stop() {
  active_ = false;
  if (native_) native_->disarm();
  if (fallbackId_ != 0) killTimer(std::exchange(fallbackId_, 0));
}

void FineTimer::expired() {
  if (!active_) return;
  QTimerEvent event(kNativeExpiry);
  QCoreApplication::sendEvent(this, &event);
}

void FineTimer::timerEvent(QTimerEvent* event) {
  if (event->timerId() != kNativeExpiry && event->timerId() != fallbackId_) {
    QObject::timerEvent(event);
    return;
  }
  if (active_) emit timeout();
}

}  // namespace zk
