// The system's HID stack on Windows: SetupAPI and hid.dll (the Windows back
// end), with the device-node change broadcast (WM_DEVICECHANGE with
// DBT_DEVNODES_CHANGED) as its hot-plug source.
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <memory>

#include "platform/qt/qt_hid_stack.h"
#include "platform/qt/qt_hid_system.h"
#include "platform/windows/windows_hid_backend.h"

namespace zk {

namespace {

// Sees the broadcast in every top-level window of the program; the stack
// folds its copies (one a window) into one scan.
class DeviceChangeFilter final : public QAbstractNativeEventFilter, public HotPlugSource {
 public:
  explicit DeviceChangeFilter(std::function<void()> changed) : changed_(std::move(changed)) {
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
    if (msg->message == WM_DEVICECHANGE && msg->wParam == DBT_DEVNODES_CHANGED) changed_();
    return false;  // the window may see it too
  }

 private:
  std::function<void()> changed_;
};

// A rescan at a steady pace; a scan compares whole lists, so one that
// finds nothing changed costs only the list.
class PollingHotPlug final : public HotPlugSource {
 public:
  explicit PollingHotPlug(std::function<void()> changed) : changed_(std::move(changed)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { changed_(); });
    timer_.start(kThreadHotPlugPollMs);
  }

 private:
  std::function<void()> changed_;
  QTimer timer_;
};

}  // namespace

std::unique_ptr<HidDeviceController> createSystemHidController(HidNotifications& events,
                                                               QObject* context,
                                                               record::Recorder* recorder) {
  return std::make_unique<QtHidStack>(
      std::make_unique<windows_hid::WindowsHidBackend>(),
      [](std::function<void()> changed) {
        return std::make_unique<DeviceChangeFilter>(std::move(changed));
      },
      events, context, recorder);
}

const char* systemHidBackendName() { return "hid.dll"; }

std::unique_ptr<HidBackend> createSystemHidBackend() {
  return std::make_unique<windows_hid::WindowsHidBackend>();
}

std::unique_ptr<HotPlugSource> createThreadHotPlug(std::function<void()> changed) {
  return std::make_unique<PollingHotPlug>(std::move(changed));
}

}  // namespace zk
