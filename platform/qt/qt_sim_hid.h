// The window's controller on the simulated bus, for the demo, the tests and
// the benchmarks; the program itself never links it.
#pragma once

#include <memory>

#include "hid/hid_device.h"

class QObject;

namespace zk {

namespace sim {
class SimBus;
class ReplayBus;
}  // namespace sim
namespace record {
class Recorder;
}

// Every plug and unplug on the bus posts a scan, and so does the start-up.
// The bus (and the recorder, which records what passes the bus) must
// outlive the controller.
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
