// The command line's start-up as the real program runs it, on the system's
// own HID stack, only inside the prefix of tests/wine_hid/wine_hid_host:
// there wine's HID stack sees nothing but the nodes the host serves (its
// /dev is a private tmpfs holding them alone), so that this build, which
// carries the generated test pattern, never reaches a real device.
// Anywhere else (not under wine, or without the host's control folder) it
// refuses to start. Nothing is ended at start-up: the prefix holds no
// "Qelvar.exe".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/cli/cli_parts.h"
#include "app/cli/cli_program.h"
#include "app/device_lock.h"
#include "platform/qt/qt_hid.h"
#include "platform/qt/qt_hid_system.h"

namespace {

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!underWine() || !std::getenv("ZK_WINE_HID_CONTROL")) {
    std::fputs("cli_under_test: runs only under wine_hid_host\n", stderr);
    return 125;
  }
  const zk::cli::CliParts parts{
      .makeBackend = zk::createSystemHidBackend,
      .hotPlug = zk::createThreadHotPlug,
      .backendName = zk::systemHidBackendName(),
      .firmware = zk::BuildFirmware(),
      .timerResolution = zk::systemTimerResolution(),
      .endQelvar = [] {},
      .takeDeviceLock = zk::takeCliDeviceLock,
  };
  return zk::cli::runCli(argc, argv, parts);
}
