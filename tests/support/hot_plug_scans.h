// A simulated bus's hot-plug events bound to a controller as every stack of
// the program binds them: each asks for a posted scan, and those that come
// before it has run fold into it (HidController::requestScan). Unbound when
// the binding goes, which must be before the bus and the controller.
#pragma once

#include <initializer_list>

#include "hid/hid_controller.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk::test {

template <typename Bus>
class HotPlugScans {
 public:
  HotPlugScans(Bus& bus, HidController& controller) : bus_(bus), controller_(controller) { bind(); }
  ~HotPlugScans() { bus_.onChange = nullptr; }
  HotPlugScans(const HotPlugScans&) = delete;
  HotPlugScans& operator=(const HotPlugScans&) = delete;

  // Ports plugged in before the program starts: no hot-plug event tells of
  // them, the start-up scan finds them.
  template <typename Ports>
  void plugBeforeStart(const Ports& ports) {
    bus_.onChange = nullptr;
    for (const auto port : ports) bus_.plug(port);
    bind();
  }
  void plugBeforeStart(std::initializer_list<sim::SimBus::PortId> ports) {
    plugBeforeStart<std::initializer_list<sim::SimBus::PortId>>(ports);
  }

 private:
  void bind() {
    bus_.onChange = [controller = &controller_] { controller->requestScan(); };
  }

  Bus& bus_;
  HidController& controller_;
};

}  // namespace zk::test
