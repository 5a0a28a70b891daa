#include "app/run_updater.h"

#include <QApplication>
#include <QString>

#include "app/application.h"
#include "app/command_line.h"
#include "app/session_record.h"
#include "platform/instance_guard.h"
#include "protocol/services.h"
#include "ui/display_scaling.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace zk {

void showRefusal(const InstanceGuard& guard) {
  MessageBoxes::show(QString::fromUtf8("Вы пытаетесь запустить программу повторно"),
                     QString::fromStdU16String(guard.name()), BoxIcon::Error);
}

int runUpdater(int argc, char** argv, const RunOptions& options) {
  const ProgramCommandLine commandLine{
      .name = options.programName,
      .description = "Updates the firmware of the ZK19 USB device.",
      .options = recordStartOptions(),
  };
  const StartOptions start =
      answerCommandLine(commandLine, argc, argv, options.imageVersion, FirmwareImage());
  const std::optional<RecordRequest> recordAsked = recordRequest(start, commandLine.name);

  // Before the application object: a refused copy must not get far.
  InstanceGuard guard;

  useDisplayScaling();
  const std::unique_ptr<QApplication> application = openApplication(argc, argv, commandLine.name);
  QApplication& app = *application;
  if (!guard.acquired()) {
    showRefusal(guard);
    return 0;
  }
  // The window's closing ends the program, even while a box is open.
  app.setQuitOnLastWindowClosed(false);

  // Emptied only now, by the copy that runs; before the window.
  std::unique_ptr<SessionRecord> record;
  if (recordAsked) {
    record = SessionRecord::start(
        *recordAsked, recordHeader(commandLine.name, FirmwareImage(), options.backendName,
                                   recordAsked->keepSerial));
    if (!record) return 2;
  }
  record::Recorder* recorder = record ? &record->recorder() : nullptr;

  MessageBoxes boxes;
  SleepWait wait;
  TMForm form({.box = boxes,
               .wait = wait,
               .makeController =
                   [&](HidNotifications& events, QObject* context) {
                     return options.makeController(events, context, recorder);
                   },
               .imageVersion = options.imageVersion});
  QObject::connect(&form, &TMForm::closed, &app, &QCoreApplication::quit);
  form.show();
  if (options.onShown) options.onShown(form);

  const int code = app.exec();
  // Given back before the window and its controller are taken down.
  guard.release();
  return code;
}

}  // namespace zk
