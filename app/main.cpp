// zk19-updater: the window on this platform's real HID stack.
#include "app/device_lock.h"
#include "app/run_updater.h"
#include "platform/qt/qt_hid.h"

// Leaves prepare, addCompanion and onShown empty, so runProgram shows the window alone; the shared
// device lock makes a start end with 4 while the command line holds the devices.
int main(int argc, char** argv) {
  return zk::runProgram(argc, argv,
                        {
                            .commandLine = zk::updaterCommandLine(),
                            .parts = zk::updaterParts(zk::createSystemHidController),
                            .backendName = zk::systemHidBackendName(),
                            .takeDeviceLock = zk::takeWindowDeviceLock,
                        });
}
