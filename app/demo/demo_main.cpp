// zk19-updater-demo: the program's window and logic on a simulated device,
// with a device panel to plug it in and out and to inject faults.
//
// Start-up as the program's, less what makes no sense for a demo: one copy
// per program file (the same guard and refusal box), but no processes are
// ended. Options:
//   --help, --version  as the program's (app/command_line.h)
//   --plugged          the device is plugged in before the start
//   --latency-us=N     each feature-report transfer takes N microseconds
//                      (0 to 20000, as on the panel; default 500)
//   --record FILE      records every transfer into FILE (app/session_record.h)
//   --record-serial    keeps the serial number in the record
#include <QApplication>
#include <QString>
#include <chrono>
#include <string>

#include "app/application.h"
#include "app/command_line.h"
#include "app/demo/demo_session.h"
#include "app/run_updater.h"
#include "app/session_record.h"
#include "platform/instance_guard.h"
#include "protocol/services.h"
#include "ui/display_scaling.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace {

const std::string kLatencyRule = "must be a whole number of microseconds from 0 to " +
                                 std::to_string(zk::demo::kMaxTransferLatency.count());

bool parseLatency(const std::string& text, long long* us) {
  return zk::parseWholeNumber(text, 0, zk::demo::kMaxTransferLatency.count(), us);
}

}  // namespace

int main(int argc, char** argv) {
  zk::ProgramCommandLine commandLine{
      .name = "zk19-updater-demo",
      .description = "The firmware updater on a simulated device, with a device panel.",
      .options =
          {
              {.name = "plugged", .description = "The device is plugged in at start."},
              {.name = "latency-us",
               .valueName = "N",
               .description = "Duration of one feature-report transfer in microseconds, 0 to " +
                              std::to_string(zk::demo::kMaxTransferLatency.count()) + " (default " +
                              std::to_string(zk::demo::kDefaultTransferLatency.count()) + ").",
               .check =
                   [](const std::string& value) {
                     long long us = 0;
                     return parseLatency(value, &us) ? std::string() : kLatencyRule;
                   }},
          },
  };
  for (zk::StartOption& option : zk::recordStartOptions())
    commandLine.options.push_back(std::move(option));
  // Before the guard, as the program's: --version answers while a copy runs.
  const zk::StartOptions options =
      zk::answerCommandLine(commandLine, argc, argv, zk::kImageVersion, zk::FirmwareImage());
  const std::optional<zk::RecordRequest> recordAsked = zk::recordRequest(options, commandLine.name);
  long long latencyUs = zk::demo::kDefaultTransferLatency.count();
  if (options.isSet("latency-us")) parseLatency(options.value("latency-us"), &latencyUs);

  zk::InstanceGuard guard;

  zk::useDisplayScaling();
  const std::unique_ptr<QApplication> application =
      zk::openApplication(argc, argv, commandLine.name);
  QApplication& app = *application;
  if (!guard.acquired()) {
    zk::showRefusal(guard);
    return 0;
  }
  app.setQuitOnLastWindowClosed(false);

  std::unique_ptr<zk::SessionRecord> record;
  if (recordAsked) {
    record = zk::SessionRecord::start(
        *recordAsked,
        zk::recordHeader(commandLine.name, zk::FirmwareImage(), "sim", recordAsked->keepSerial));
    if (!record) return 2;
  }

  zk::MessageBoxes boxes;
  zk::SleepWait wait;
  zk::demo::DemoSession session({
      .box = boxes,
      .wait = wait,
      .transferLatency = std::chrono::microseconds(latencyUs),
      .pluggedAtStart = options.isSet("plugged"),
      .recorder = record ? &record->recorder() : nullptr,
  });
  QObject::connect(&session.form(), &zk::TMForm::closed, &app, &QCoreApplication::quit);
  session.show();

  const int code = app.exec();
  guard.release();
  return code;
}
