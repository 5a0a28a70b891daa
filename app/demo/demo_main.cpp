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
//   --replay FILE      the device is a replay of the record FILE instead
//                      (docs/record-format.md): strict and at the record's
//                      pace, the update clicked where the record has it;
//                      the panel is not shown, every box is answered at once
//   --replay-lenient   answers matched by command (another image or version)
//   --replay-fast      transfers as fast as they go, not at the record's pace
//   --replay-quit      ends the demo when the replay has ended: 0, or 3 when
//                      a strict replay found a difference
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <string>

#include "app/application.h"
#include "app/command_line.h"
#include "app/demo/demo_session.h"
#include "app/demo/replay_driver.h"
#include "app/run_updater.h"
#include "app/session_record.h"
#include "platform/instance_guard.h"
#include "platform/program_message.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/sim_bus/replay_bus.h"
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
  commandLine.options.push_back(
      {.name = "replay",
       .valueName = "FILE",
       .description = "The device is a replay of the record FILE (no panel).",
       .check = [](const std::string& path) {
         std::string error;
         return zk::sim::ReplayBus::load(path, {.mode = zk::sim::ReplayBus::Mode::Lenient}, error)
                    ? std::string()
                    : error;
       }});
  commandLine.options.push_back(
      {.name = "replay-lenient", .description = "Replay answers matched by command."});
  commandLine.options.push_back(
      {.name = "replay-fast", .description = "Replay transfers without the record's pace."});
  commandLine.options.push_back(
      {.name = "replay-quit", .description = "End when the replay has ended (3: it stopped)."});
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
  if (options.isSet("replay")) {
    std::string error;
    auto replay = zk::sim::ReplayBus::load(
        options.value("replay"),
        {.mode = options.isSet("replay-lenient") ? zk::sim::ReplayBus::Mode::Lenient
                                                 : zk::sim::ReplayBus::Mode::Strict,
         .pace = !options.isSet("replay-fast"),
         .imageSha256 = zk::record::sha256Hex(zk::FirmwareImage())},
        error);
    if (!replay) {
      zk::showProgramMessage(commandLine.name, commandLine.name + ": --replay: " + error + "\n",
                             zk::MessageKind::Refusal);
      return 2;
    }
    // A record holds no box's time: its boxes are answered at once, as the
    // records' maker answers them, so that no loop runs inside them.
    zk::MessageBoxes::setAnswerer([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
    // What the record has at start is there for the start-up scan.
    replay->start();
    zk::TMForm form({.box = boxes,
                     .wait = wait,
                     .makeController =
                         [&](zk::HidNotifications& events, QObject* context) {
                           return zk::createReplayHidController(
                               *replay, events, context, record ? &record->recorder() : nullptr);
                         },
                     .endQelvar = [] {}});
    QObject::connect(&form, &zk::TMForm::closed, &app, &QCoreApplication::quit);
    zk::demo::ReplayDriver driver(*replay, form);
    int replayCode = 0;
    if (options.isSet("replay-quit")) {
      QObject::connect(&driver, &zk::demo::ReplayDriver::ended, &app, [&](bool failed) {
        replayCode = failed ? 3 : 0;
        // The unplug that ends the replay reaches the window first.
        QTimer::singleShot(50, &app, &QCoreApplication::quit);
      });
    }
    form.show();
    const int code = app.exec();
    guard.release();
    return code != 0 ? code : replayCode;
  }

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
