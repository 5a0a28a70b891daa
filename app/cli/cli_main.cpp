// zk19-updater-cli: the command line on this platform's real HID stack.
#include "app/cli/cli_parts.h"
#include "app/cli/cli_program.h"
#include "app/device_lock.h"
#include "platform/process_ender.h"
#include "platform/qt/qt_hid.h"
#include "platform/qt/qt_hid_system.h"

int main(int argc, char** argv) {
  const zk::cli::CliParts parts{
      .makeBackend = zk::createSystemHidBackend,
      .hotPlug = zk::createThreadHotPlug,
      .backendName = zk::systemHidBackendName(),
      .firmware = zk::BuildFirmware(),
      .timerResolution = zk::systemTimerResolution(),
      .endQelvar = [] { zk::endProcessesNamed("Qelvar.exe"); },
      .takeDeviceLock = zk::takeCliDeviceLock,
  };
  return zk::cli::runCli(argc, argv, parts);
}
