/*
 * Polls the replay from a timer and presses the window's update button when the record calls for
 * it. Each turn pumps the replay first, then looks at its next event, and last reports the end.
 */
#include "app/demo/replay_driver.h"

#include <QPushButton>
#include <cstdio>

#include "protocol/device_map.h"
#include "protocol/report_layout.h"
#include "ui/main_form.h"

namespace zk::demo {

ReplayDriver::ReplayDriver(sim::ReplayBus& replay, TMForm& form) : replay_(replay), form_(form) {
  connect(&timer_, &QTimer::timeout, this, &ReplayDriver::turn);
  timer_.start(kIntervalMs);
}

bool ReplayDriver::updateStartsNext(const sim::ReplayBus& replay) {
  const record::Event* next = replay.nextEvent();
  // The size is checked before the command byte is indexed, so a short Set event is passed over.
  return next && next->kind == record::Kind::Set && next->bytes.size() == kReportSize &&
         next->bytes[out::kCommand] == cmd::kReadOptionState;
}

void ReplayDriver::turn() {
  replay_.pump();
  if (updateStartsNext(replay_)) {
    auto* b1 = form_.findChild<QPushButton*>(QStringLiteral("B1"));
    if (b1 && b1->isEnabled()) b1->click();
  }
  // The timer keeps ticking after the end, so told_ holds the outcome to one message and one
  // signal.
  if (told_ || !replay_.finished()) return;
  told_ = true;
  if (replay_.failed()) {
    std::fprintf(stderr, "replay stopped at %s\n", replay_.failure().c_str());
  } else {
    std::fprintf(stderr, "replay: all %zu events played, %zu transfers\n", replay_.played(),
                 replay_.transfers());
  }
  std::fflush(stderr);
  emit ended(replay_.failed());
}

}  // namespace zk::demo
