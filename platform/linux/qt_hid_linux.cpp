// The system's HID stack on Linux: hidraw, with the udev monitor's
// descriptor watched by the event loop as its hot-plug source.
#include <QSocketNotifier>
#include <memory>

#include "platform/linux/linux_hid_backend.h"
#include "platform/linux/udev_monitor.h"
#include "platform/qt/qt_hid_stack.h"
#include "platform/qt/qt_hid_system.h"

namespace zk {
namespace {

// udev's events (or the kernel's, where no udev daemon runs), drained as
// they come; a batch of them is one change.
class UdevHotPlug final : public HotPlugSource {
 public:
  explicit UdevHotPlug(std::function<void()> changed) : changed_(std::move(changed)) {
    if (monitor_.fd() < 0) return;  // only the start-up scan then
    notifier_ = std::make_unique<QSocketNotifier>(monitor_.fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      if (monitor_.drain() > 0) changed_();
    });
  }

 private:
  std::function<void()> changed_;
  linux_hid::UdevMonitor monitor_;
  std::unique_ptr<QSocketNotifier> notifier_;  // before the monitor it watches goes
};

}  // namespace

std::unique_ptr<HidDeviceController> createSystemHidController(HidNotifications& events,
                                                               QObject* context,
                                                               record::Recorder* recorder) {
  return std::make_unique<QtHidStack>(
      std::make_unique<linux_hid::LinuxHidBackend>(),
      [](std::function<void()> changed) {
        return std::make_unique<UdevHotPlug>(std::move(changed));
      },
      events, context, recorder);
}

const char* systemHidBackendName() { return "hidraw"; }

std::unique_ptr<HidBackend> createSystemHidBackend() {
  return std::make_unique<linux_hid::LinuxHidBackend>();
}

std::unique_ptr<HotPlugSource> createThreadHotPlug(std::function<void()> changed) {
  return std::make_unique<UdevHotPlug>(std::move(changed));
}

}  // namespace zk
