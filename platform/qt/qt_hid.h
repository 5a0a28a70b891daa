// The HID controller in a Qt program: a dispatcher onto the GUI thread and
// the two ways the window gets its controller. Both post the start-up scan,
// so it runs when the event loop first runs.
#pragma once

#include <functional>
#include <memory>

#include "monitor/hid_backend.h"
#include "monitor/hid_controller.h"
#include "monitor/hid_device.h"

class QObject;

namespace zk {

namespace sim {
class SimBus;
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
// device-node change broadcast on Windows.
std::unique_ptr<HidController> createSystemHidController(HidNotifications& events,
                                                         QObject* context);

// The simulated bus; every plug and unplug on it posts a scan. The bus must
// outlive the controller.
std::unique_ptr<HidController> createSimHidController(sim::SimBus& bus, HidNotifications& events,
                                                      QObject* context);

}  // namespace zk
