/*
 * Puts the Qt HID stack on a simulated back end, the live bus or a replay, by joining the back
 * end's onChange callback to the stack's hot-plug factory. The stack gives the factory its own
 * callback, the adapter stores it in onChange, and from then on a change on the bus reaches the
 * stack. Both create functions only borrow the back end.
 */
#include "platform/qt/qt_sim_hid.h"

#include "platform/qt/qt_hid_stack.h"
#include "platform/sim_bus/replay_bus.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk {
namespace {

// Every change a simulated back end tells through its onChange (a plug or
// unplug on the bus, a step of a replay); unbound when the stack goes.
template <typename Bus>
class OnChangeHotPlug final : public HotPlugSource {
 public:
  // onChange holds a single callback, so this replaces one set before; a bus can drive one stack
  // at a time.
  OnChangeHotPlug(Bus& bus, std::function<void()> changed) : bus_(bus) {
    bus_.onChange = std::move(changed);
  }
  ~OnChangeHotPlug() override { bus_.onChange = nullptr; }
  OnChangeHotPlug(const OnChangeHotPlug&) = delete;
  OnChangeHotPlug& operator=(const OnChangeHotPlug&) = delete;

 private:
  Bus& bus_;
};

template <typename Bus>
HotPlugFactory onChangeHotPlug(Bus& bus) {
  return [&bus](std::function<void()> changed) {
    return std::make_unique<OnChangeHotPlug<Bus>>(bus, std::move(changed));
  };
}

}  // namespace

HotPlugFactory simBusHotPlug(sim::SimBus& bus) { return onChangeHotPlug(bus); }

std::unique_ptr<HidDeviceController> createSimHidController(sim::SimBus& bus,
                                                            HidNotifications& events,
                                                            QObject* context,
                                                            record::Recorder* recorder) {
  return std::make_unique<QtHidStack>(bus, simBusHotPlug(bus), events, context, recorder);
}

std::unique_ptr<HidDeviceController> createReplayHidController(sim::ReplayBus& replay,
                                                               HidNotifications& events,
                                                               QObject* context,
                                                               record::Recorder* recorder) {
  return std::make_unique<QtHidStack>(replay, onChangeHotPlug(replay), events, context, recorder);
}

}  // namespace zk
