// What the command line is made of, filled in once by each of its
// programs (the program for real devices, the tests' build): the HID back
// end and its hot-plug source, which every device's thread makes a stack
// of its own from, the carried firmware, the timer resolution, the ending
// of "Qelvar.exe" and the lock of the devices. Nothing of it has a default.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hid/hid_backend.h"
#include "platform/device_lock.h"
#include "platform/qt/qt_hid_stack.h"
#include "platform/timer_resolution.h"
#include "update/firmware_image.h"

namespace zk::cli {

struct CliParts {
  // A back end of its own for each caller; callable from any thread.
  std::function<std::unique_ptr<HidBackend>()> makeBackend;
  // Made on a device's thread, calling back in it.
  HotPlugFactory hotPlug;
  // The back end's name in records.
  std::string backendName;
  CarriedFirmware firmware;
  TimerResolution& timerResolution;
  std::function<void()> endQelvar;
  // The whole of the lock of the devices (app/device_lock.h).
  std::function<std::unique_ptr<DeviceLock>()> takeDeviceLock;
};

}  // namespace zk::cli
