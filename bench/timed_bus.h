// The simulated bus behind transfers that take their time in the calling
// thread, the user-interface thread, as a real transfer blocks it: with
// `exact` set, every feature transfer lasts exactly that long from its
// start (the thread busy-waits to its end, so that the floor measured
// against is the true one); otherwise it takes what the simulated device's
// own latency, a plain sleep, takes. Every transfer is timed and counted.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "hid/hid_backend.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk::bench {

// Time spent inside the device's feature transfers, and how many. With
// `exact` set, every transfer lasts `exact` from its start.
struct TransferClock {
  long long count = 0;
  std::chrono::nanoseconds inside{0};
  std::chrono::nanoseconds exact{0};
};

class TimedBackend final : public HidBackend {
 public:
  TimedBackend(sim::SimBus& bus, TransferClock& clock) : bus_(bus), clock_(clock) {}
  std::vector<HidInterfaceInfo> listInterfaces() override { return bus_.listInterfaces(); }
  HidOpenResult open(const HidInterfaceInfo& info) override;
  std::function<void()> onTransfer;  // after each transfer

 private:
  sim::SimBus& bus_;
  TransferClock& clock_;
};

}  // namespace zk::bench
