// The system controller on Windows: hid.dll through hidapi, scanned on the
// device-node change broadcast (WM_DEVICECHANGE with DBT_DEVNODES_CHANGED).
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <memory>

#include "platform/qt/qt_hid.h"
#include "platform/windows/windows_hid_backend.h"

namespace zk {

namespace {

// Sees the broadcast in every top-level window of the program. The copies
// of one broadcast (one a window) are folded into one scan, posted to run
// from the event loop, where a scan asked for while a scan's notifications
// run is ignored.
class DeviceChangeFilter final : public QAbstractNativeEventFilter {
 public:
  DeviceChangeFilter(HidController& controller, UiDispatcher& ui)
      : controller_(controller), ui_(ui) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~DeviceChangeFilter() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  DeviceChangeFilter(const DeviceChangeFilter&) = delete;
  DeviceChangeFilter& operator=(const DeviceChangeFilter&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_DEVICECHANGE || msg->wParam != DBT_DEVNODES_CHANGED) return false;
    if (*pending_) return false;
    *pending_ = true;
    ui_.post([this, pending = std::weak_ptr<bool>(pending_)] {
      const auto stillHere = pending.lock();
      if (!stillHere) return;
      *stillHere = false;
      controller_.scan();
    });
    return false;  // the window may see it too
  }

 private:
  HidController& controller_;
  UiDispatcher& ui_;
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

}  // namespace

std::unique_ptr<HidController> createSystemHidController(HidNotifications& events,
                                                         QObject* context) {
  auto backend = std::make_shared<windows_hid::WindowsHidBackend>();
  auto ui = std::make_shared<QtUiDispatcher>(context);
  auto controller = std::make_unique<HidController>(*backend, events, *ui);
  controller->keepAlive(backend);
  controller->keepAlive(ui);
  controller->keepAlive(std::make_shared<DeviceChangeFilter>(*controller, *ui));
  controller->requestStartupScan();
  return controller;
}

}  // namespace zk
