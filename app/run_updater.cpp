#include "app/run_updater.h"

#include <QApplication>
#include <QString>
#include <optional>

#include "app/application.h"
#include "app/device_lock.h"
#include "app/session_record.h"
#include "platform/instance_guard.h"
#include "platform/process_ender.h"
#include "protocol/services.h"
#include "ui/display_scaling.h"
#include "ui/message_boxes.h"

namespace zk {

void showRefusal(const InstanceGuard& guard) {
  MessageBoxes::show(QString::fromUtf8("Вы пытаетесь запустить программу повторно"),
                     QString::fromStdU16String(guard.name()), BoxIcon::Error);
}

ProgramCommandLine updaterCommandLine() {
  return {
      .name = "zk19-updater",
      .description = "Updates the firmware of the ZK19 USB device.",
      .options = recordStartOptions(),
  };
}

ProgramParts updaterParts(HidStackFactory hidStack) {
  return {
      .makeHidStack = std::move(hidStack),
      .firmware = BuildFirmware(),
      .timerResolution = systemTimerResolution(),
      .endQelvar = [] { endProcessesNamed("Qelvar.exe"); },
  };
}

int runProgram(int argc, char** argv, const Program& program) {
  const ProgramParts& parts = program.parts;
  const StartOptions start = answerCommandLine(program.commandLine, argc, argv,
                                               parts.firmware.version, parts.firmware.image);
  const std::optional<RecordRequest> recordAsked = recordRequest(start, program.commandLine.name);

  // The guard of this program file, before the application object: a
  // refused copy must not get far.
  const auto guard = std::make_unique<InstanceGuard>();

  useDisplayScaling();
  const std::unique_ptr<QApplication> application =
      openApplication(argc, argv, program.commandLine.name);
  QApplication& app = *application;
  if (!guard->acquired()) {
    showRefusal(*guard);
    return 0;
  }
  // Neither this window nor the command line talks to the devices while
  // the other does; held until the window and its controller are gone.
  std::unique_ptr<DeviceLock> deviceLock;
  if (program.takeDeviceLock) {
    deviceLock = program.takeDeviceLock();
    if (!deviceLock->acquired()) {
      MessageBoxes::show(QString::fromUtf8(kDevicesBusyBoxText),
                         QString::fromStdU16String(guard->name()), BoxIcon::Error);
      return 4;
    }
  }
  // The window's closing ends the program, even while a box is open.
  app.setQuitOnLastWindowClosed(false);

  // Emptied only now, by the copy that runs; before the window.
  std::unique_ptr<SessionRecord> record;
  if (recordAsked) {
    record = SessionRecord::start(*recordAsked,
                                  recordHeader(program.commandLine.name, parts.firmware.image,
                                               program.backendName, recordAsked->keepSerial));
    if (!record) return 2;
  }
  if (program.prepare) {
    if (const std::optional<int> end = program.prepare(start)) return *end;
  }

  MessageBoxes boxes;
  SleepWait wait;
  TMForm form({.box = boxes,
               .wait = wait,
               .parts = parts,
               .recorder = record ? &record->recorder() : nullptr});
  QObject::connect(&form, &TMForm::closed, &app, &QCoreApplication::quit);
  std::unique_ptr<WindowCompanion> companion;
  if (program.addCompanion) companion = program.addCompanion(form, start);
  if (companion) {
    companion->show();
  } else {
    form.show();
  }
  if (program.onShown) program.onShown(form);

  const int code = app.exec();
  // Given back before the window and its controller are taken down.
  guard->release();
  companion.reset();
  return code;
}

}  // namespace zk
