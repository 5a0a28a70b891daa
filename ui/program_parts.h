// What a program is made of, in one bundle that each program fills in once
// (the updater, the demo, the benchmarks, the tests' fixtures): the window
// takes it, and so does the start-up (app/run_updater.h). Nothing of it has
// a default: a program says which HID stack, firmware, timer resolution and
// process ender it runs with.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "hid/hid_device.h"
#include "platform/timer_resolution.h"
#include "update/firmware_image.h"

namespace zk {

namespace record {
class Recorder;
}

// Makes the window's HID controller. It sends its notifications to
// `events` on the thread of `context`, the window, and scans first once
// the event loop runs; with a recorder (--record) everything that passes
// its back end goes to the record.
using HidStackFactory = std::function<std::unique_ptr<HidDeviceController>(
    HidNotifications& events, QObject* context, record::Recorder* recorder)>;

struct ProgramParts {
  HidStackFactory makeHidStack;
  // The firmware streamed by an update and named in the title.
  CarriedFirmware firmware;
  // Asked for 1 ms timers from the click of B1 until the update ends.
  TimerResolution& timerResolution;
  // FormCreate's ending of "Qelvar.exe" processes.
  std::function<void()> endQelvar;
};

}  // namespace zk
