// The system controller on Windows: SetupAPI and hid.dll (the Windows back
// end), scanned on the device-node change broadcast (WM_DEVICECHANGE with
// DBT_DEVNODES_CHANGED).
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <memory>

#include "hid/hid_record.h"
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

class WindowsHidStack final : public HidDeviceController {
 public:
  WindowsHidStack(HidNotifications& events, QObject* context, record::Recorder* recorder)
      : recorded_(recorder ? recorder->wrap(backend_) : nullptr),
        ui_(context),
        controller_(recorded_ ? *recorded_ : static_cast<HidBackend&>(backend_), events, ui_),
        filter_(controller_, ui_) {
    controller_.requestStartupScan();
  }

  void Enumerate() override { controller_.Enumerate(); }
  bool CheckOut(HidDevice& device) override { return controller_.CheckOut(device); }

 private:
  // Destroyed in reverse: the filter first, then the controller closes
  // every device, then what it runs on.
  windows_hid::WindowsHidBackend backend_;
  std::unique_ptr<HidBackend> recorded_;  // over backend_, with --record
  QtUiDispatcher ui_;
  HidController controller_;
  DeviceChangeFilter filter_;
};

}  // namespace

std::unique_ptr<HidDeviceController> createSystemHidController(HidNotifications& events,
                                                               QObject* context,
                                                               record::Recorder* recorder) {
  return std::make_unique<WindowsHidStack>(events, context, recorder);
}

const char* systemHidBackendName() { return "hid.dll"; }

}  // namespace zk
