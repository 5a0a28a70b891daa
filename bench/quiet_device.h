// What the protocol needs around it when a benchmark drives it directly:
// the simulated device with no latency and no record of its transfers (so
// only the host's cost is measured), a box that only counts, and waits
// that take no time.
#pragma once

#include <string>

#include "device_model/sim_device.h"
#include "platform/sim_bus/sim_hid_device.h"
#include "protocol/services.h"

namespace zk::bench {

struct QuietDevice {
  QuietDevice() { device.recording = false; }
  QuietDevice(const QuietDevice&) = delete;
  QuietDevice& operator=(const QuietDevice&) = delete;

  sim::SimDevice device;
  sim::SimHidDevice hid{device};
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
