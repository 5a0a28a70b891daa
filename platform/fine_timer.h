// A periodic timer of millisecond precision in the user-interface thread,
// for the update's streaming and completion ticks. A QTimer allocates each
// time it starts (the event dispatcher registers it anew), and on Windows
// each time it fires (its multimedia timer posts an event); an update
// starts its streaming timer once a tick, 65 times. This one is armed and
// stopped in place with the system's own timer, and allocates only when
// made.
//
// Each expiry reaches the timer as a QTimerEvent sent to it, as a QTimer's
// does, so that event filters see its ticks; a stopped timer never runs
// its handler, even for an expiry that came before stop().
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace zk {

class FineTimer final : public QObject {
  Q_OBJECT

 public:
  FineTimer(QObject* parent, int intervalMs);
  ~FineTimer() override;

  // Fires every interval from now on, until stop(). Starting a running
  // timer starts its period anew.
  void start();
  void stop();
  bool isActive() const { return active_; }
  int interval() const { return intervalMs_; }

  // The system's timer behind it.
  class Native {
   public:
    virtual ~Native() = default;
    virtual bool arm(int intervalMs) = 0;  // periodic, from now
    virtual void disarm() = 0;
  };

 signals:
  void timeout();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void expired();

  int intervalMs_;
  bool active_ = false;
  std::unique_ptr<Native> native_;
  int fallbackId_ = 0;  // Qt's own timer, where the system's failed
};

// The system's, in platform/<os>/, calling `expired` in this thread for
// each expiry; null where the system has none to give.
std::unique_ptr<FineTimer::Native> makeNativeTimer(std::function<void()> expired);

}  // namespace zk
