// One HID stack for a Qt program over any back end: the system's (hidraw,
// hid.dll), the simulated bus, or a benchmark's timed bus. The back end
// brings its hot-plug source; the rules of scanning are the same for all
// (HidController::requestScan):
//  - the start-up scan is posted, so it runs when the event loop first runs;
//  - each hot-plug event asks for a scan, posted to run from the event loop;
//    the events that come before that scan has run are folded into it (a
//    scan compares whole lists, so one is enough for any number of them);
//  - a scan asked for while a scan's notifications run (a nested loop in a
//    handler) is ignored by the controller (hid/hid_controller.h).
#pragma once

#include <functional>
#include <memory>

#include "hid/hid_backend.h"
#include "hid/hid_controller.h"
#include "hid/hid_device.h"
#include "platform/qt/qt_hid.h"

class QObject;

namespace zk {

namespace record {
class Recorder;
}

// A back end's hot-plug source: tells the stack, from the event loop of the
// user-interface thread, that the system's list of HID interfaces may have
// changed (udev's events, the device-node broadcast, a plug on the bus).
class HotPlugSource {
 public:
  virtual ~HotPlugSource() = default;
};
// Makes the source, which calls `changed` for as long as it lives.
using HotPlugFactory = std::function<std::unique_ptr<HotPlugSource>(std::function<void()> changed)>;

class QtHidStack final : public HidDeviceController {
 public:
  // Over a back end of its own.
  QtHidStack(std::unique_ptr<HidBackend> backend, const HotPlugFactory& hotPlug,
             HidNotifications& events, QObject* context, record::Recorder* recorder);
  // Over a back end that outlives the stack (the simulated bus).
  QtHidStack(HidBackend& backend, const HotPlugFactory& hotPlug, HidNotifications& events,
             QObject* context, record::Recorder* recorder);
  ~QtHidStack() override;
  QtHidStack(const QtHidStack&) = delete;
  QtHidStack& operator=(const QtHidStack&) = delete;

  void Enumerate() override { controller_.Enumerate(); }
  bool CheckOut(HidDevice& device) override { return controller_.CheckOut(device); }

  HidController& controller() { return controller_; }

 private:
  QtHidStack(std::unique_ptr<HidBackend> owned, HidBackend* borrowed, const HotPlugFactory& hotPlug,
             HidNotifications& events, QObject* context, record::Recorder* recorder);

  // Destroyed in reverse: the hot-plug source first, then the controller
  // closes every device, then what it runs on.
  std::unique_ptr<HidBackend> owned_;
  HidBackend& backend_;                   // owned_ or one that outlives the stack
  std::unique_ptr<HidBackend> recorded_;  // over the back end, with --record
  QtUiDispatcher ui_;
  HidController controller_;
  std::unique_ptr<HotPlugSource> hotPlug_;
};

}  // namespace zk
