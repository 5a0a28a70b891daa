// The system controller on Linux: hidraw, with the udev monitor's
// descriptor watched by the event loop.
#include <QSocketNotifier>
#include <memory>

#include "hid/hid_record.h"
#include "platform/linux/linux_hid_backend.h"
#include "platform/linux/udev_monitor.h"
#include "platform/qt/qt_hid.h"

namespace zk {
namespace {

class LinuxHidStack final : public HidDeviceController {
 public:
  LinuxHidStack(HidNotifications& events, QObject* context, record::Recorder* recorder)
      : recorded_(recorder ? recorder->wrap(backend_) : nullptr),
        ui_(context),
        controller_(recorded_ ? *recorded_ : static_cast<HidBackend&>(backend_), events, ui_) {
    if (monitor_.fd() >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(monitor_.fd(), QSocketNotifier::Read);
      // From the event loop, like the device-node broadcast on Windows:
      // each event starts a scan (ignored while a scan's notifications run).
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        for (int events = monitor_.drain(); events > 0; --events) controller_.scan();
      });
    }
    controller_.requestStartupScan();
  }

  void Enumerate() override { controller_.Enumerate(); }
  bool CheckOut(HidDevice& device) override { return controller_.CheckOut(device); }

 private:
  // Destroyed in reverse: the notifier and the monitor first, then the
  // controller closes every device, then what it runs on.
  linux_hid::LinuxHidBackend backend_;
  std::unique_ptr<HidBackend> recorded_;  // over backend_, with --record
  QtUiDispatcher ui_;
  HidController controller_;
  linux_hid::UdevMonitor monitor_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<HidDeviceController> createSystemHidController(HidNotifications& events,
                                                               QObject* context,
                                                               record::Recorder* recorder) {
  return std::make_unique<LinuxHidStack>(events, context, recorder);
}

const char* systemHidBackendName() { return "hidraw"; }

}  // namespace zk
