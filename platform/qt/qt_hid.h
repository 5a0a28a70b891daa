// The HID controller in a Qt program: a dispatcher onto the GUI thread and
// the system's controller. The simulated bus has its own factory in
// qt_sim_hid.h, which only the demo, the tests and the benchmarks link.
#pragma once

#include <functional>
#include <memory>

#include "hid/hid_backend.h"
#include "hid/hid_controller.h"
#include "hid/hid_device.h"

class QObject;

namespace zk {

namespace record {
class Recorder;
}

// Runs posted tasks as queued calls in the thread of `context` (the GUI
// thread). Tasks still queued when the dispatcher goes are dropped.
class QtUiDispatcher final : public UiDispatcher {
 public:
  explicit QtUiDispatcher(QObject* context);
  ~QtUiDispatcher() override;
  QtUiDispatcher(const QtUiDispatcher&) = delete;
  QtUiDispatcher& operator=(const QtUiDispatcher&) = delete;

  void post(std::function<void()> task) override;

 private:
  std::unique_ptr<QObject> receiver_;
};

// The real back end of this platform with its hot-plug source in the Qt
// event loop: hidraw with a udev monitor on Linux, hid.dll with the
// device-node change broadcast on Windows. The start-up scan is posted, so
// it runs when the event loop first runs. With a recorder, everything that
// passes the back end goes to its record; it must outlive the controller.
std::unique_ptr<HidDeviceController> createSystemHidController(
    HidNotifications& events, QObject* context, record::Recorder* recorder = nullptr);
// The back end's name in records: "hidraw", "hid.dll".
const char* systemHidBackendName();

}  // namespace zk
