// The demo's window on a replay of a record (--replay FILE): the replay
// plays the device, and this driver plays the person — it clicks the update
// button where the record's next send is the update's first (its
// option-state read), and says on the standard error where a strict replay
// stopped, or that it played the whole record.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>

#include "platform/sim_bus/replay_bus.h"

namespace zk {
class TMForm;
}

namespace zk::demo {

class ReplayDriver final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 1;
  // The replay and the window must outlive the driver.
  ReplayDriver(sim::ReplayBus& replay, TMForm& form);

  // The next event is the update's first send.
  static bool updateStartsNext(const sim::ReplayBus& replay);

 signals:
  // Once, when the replay has played its last event or stopped.
  void ended(bool failed);

 private:
  void turn();

  sim::ReplayBus& replay_;
  TMForm& form_;
  QTimer timer_;
  bool told_ = false;
};

}  // namespace zk::demo
