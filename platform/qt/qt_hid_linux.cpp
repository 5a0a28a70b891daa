// The system controller on Linux: hidraw, with the udev monitor's
// descriptor watched by the event loop.
#include <QSocketNotifier>
#include <memory>

#include "platform/linux/linux_hid_backend.h"
#include "platform/linux/udev_monitor.h"
#include "platform/qt/qt_hid.h"

namespace zk {

std::unique_ptr<HidController> createSystemHidController(HidNotifications& events,
                                                         QObject* context) {
  auto backend = std::make_shared<linux_hid::LinuxHidBackend>();
  auto ui = std::make_shared<QtUiDispatcher>(context);
  auto controller = std::make_unique<HidController>(*backend, events, *ui);
  controller->keepAlive(backend);
  controller->keepAlive(ui);

  auto monitor = std::make_shared<linux_hid::UdevMonitor>();
  if (monitor->fd() >= 0) {
    auto notifier = std::make_shared<QSocketNotifier>(monitor->fd(), QSocketNotifier::Read);
    // From the event loop, like the device-node broadcast on Windows: each
    // event starts a scan (ignored while a scan's notifications run).
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [c = controller.get(), m = monitor.get()] {
                       for (int events = m->drain(); events > 0; --events) c->scan();
                     });
    controller->keepAlive(monitor);
    controller->keepAlive(notifier);  // released first, before the monitor
  }
  controller->requestStartupScan();
  return controller;
}

}  // namespace zk
