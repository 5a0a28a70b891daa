// The window's controller on the simulated bus, for the demo, the tests and
// the benchmarks; the program itself never links it.
#pragma once

#include <memory>

#include "hid/hid_device.h"
#include "platform/qt/qt_hid_stack.h"

class QObject;

namespace zk {

namespace sim {
class SimBus;
class ReplayBus;
}  // namespace sim
namespace record {
class Recorder;
}

// The bus's hot-plug source: every plug and unplug. For a stack over a
// back end of the bus's (a benchmark's timed bus).
HotPlugFactory simBusHotPlug(sim::SimBus& bus);

// The HID stack (qt_hid_stack.h) on the bus. The bus (and the recorder,
// which records what passes the bus) must outlive the controller.
std::unique_ptr<HidDeviceController> createSimHidController(sim::SimBus& bus,
                                                            HidNotifications& events,
                                                            QObject* context,
                                                            record::Recorder* recorder = nullptr);

// The same on a replay of a record: its arrivals and removals post scans.
// The replay (and the recorder, which records the replay) must outlive
// the controller.
std::unique_ptr<HidDeviceController> createReplayHidController(
    sim::ReplayBus& replay, HidNotifications& events, QObject* context,
    record::Recorder* recorder = nullptr);

}  // namespace zk
