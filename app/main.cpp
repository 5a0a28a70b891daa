// zk19-updater: the window on this platform's real HID back end.
#include "app/run_updater.h"
#include "firmware_version.h"
#include "platform/qt/qt_hid.h"

int main(int argc, char** argv) {
  zk::RunOptions options;
  options.imageVersion = zk::kCarriedFirmwareVersion;
  options.makeController =
      [](zk::HidNotifications& events, QObject* context,
         zk::record::Recorder* recorder) -> std::unique_ptr<zk::HidDeviceController> {
    return zk::createSystemHidController(events, context, recorder);
  };
  options.backendName = zk::systemHidBackendName();
  return zk::runUpdater(argc, argv, options);
}
