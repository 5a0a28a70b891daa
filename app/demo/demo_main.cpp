// zk19-updater-demo: the program's window and logic on a simulated device,
// with a device panel to plug it in and out and to inject faults.
//
// Start-up as the program's (the same runProgram), less what makes no
// sense for a demo: one copy per program file (the same guard and refusal
// box), but no processes are ended. Options:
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
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/demo/demo_session.h"
#include "app/demo/replay_driver.h"
#include "app/run_updater.h"
#include "app/session_record.h"
#include "hid/hid_record.h"
#include "platform/program_message.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/sim_bus/replay_bus.h"
#include "platform/sim_bus/sim_bus.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace {

const std::string kLatencyRule = "must be a whole number of microseconds from 0 to " +
                                 std::to_string(zk::demo::kMaxTransferLatency.count());

bool parseLatency(const std::string& text, long long* us) {
  return zk::parseWholeNumber(text, 0, zk::demo::kMaxTransferLatency.count(), us);
}

// With --replay: no panel, the window alone, driven by the record; with
// --replay-quit the demo ends when the replay has (0, or 3 when a strict
// replay found a difference).
class ReplayCompanion final : public zk::WindowCompanion {
 public:
  ReplayCompanion(zk::sim::ReplayBus& replay, zk::TMForm& form, const zk::StartOptions& options)
      : form_(form), driver_(replay, form) {
    if (options.isSet("replay-quit")) {
      QObject::connect(&driver_, &zk::demo::ReplayDriver::ended, &form_, [](bool failed) {
        // The unplug that ends the replay reaches the window first.
        QTimer::singleShot(50, qApp, [failed] { QCoreApplication::exit(failed ? 3 : 0); });
      });
    }
  }
  void show() override { form_.show(); }

 private:
  zk::TMForm& form_;
  zk::demo::ReplayDriver driver_;
};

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

  // The device's bus, or the replay of a record, outlives the window.
  zk::sim::SimBus bus;
  std::unique_ptr<zk::sim::ReplayBus> replay;
  zk::ProgramParts parts = zk::demo::demoParts(bus, zk::BuildFirmware());
  parts.makeHidStack =
      [&bus, &replay](zk::HidNotifications& events, QObject* context,
                      zk::record::Recorder* recorder) -> std::unique_ptr<zk::HidDeviceController> {
    if (replay) return zk::createReplayHidController(*replay, events, context, recorder);
    return zk::createSimHidController(bus, events, context, recorder);
  };
  const std::string name = commandLine.name;
  return zk::runProgram(
      argc, argv,
      {
          .commandLine = std::move(commandLine),
          .parts = std::move(parts),
          .backendName = "sim",
          .prepare = [&replay, name](const zk::StartOptions& options) -> std::optional<int> {
            if (!options.isSet("replay")) return std::nullopt;
            std::string error;
            replay = zk::sim::ReplayBus::load(
                options.value("replay"),
                {.mode = options.isSet("replay-lenient") ? zk::sim::ReplayBus::Mode::Lenient
                                                         : zk::sim::ReplayBus::Mode::Strict,
                 .pace = !options.isSet("replay-fast"),
                 .imageSha256 = zk::record::sha256Hex(zk::BuildFirmware().image)},
                error);
            if (!replay) {
              zk::showProgramMessage(name, name + ": --replay: " + error + "\n",
                                     zk::MessageKind::Refusal);
              return 2;
            }
            // A record holds no box's time: its boxes are answered at once,
            // as the records' maker answers them, so that no loop runs
            // inside them.
            zk::MessageBoxes::setAnswerer(
                [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
            // What the record has at start is there for the start-up scan.
            replay->start();
            return std::nullopt;
          },
          .addCompanion = [&bus, &replay](zk::TMForm& form, const zk::StartOptions& options)
              -> std::unique_ptr<zk::WindowCompanion> {
            if (replay) return std::make_unique<ReplayCompanion>(*replay, form, options);
            long long latencyUs = zk::demo::kDefaultTransferLatency.count();
            if (options.isSet("latency-us")) parseLatency(options.value("latency-us"), &latencyUs);
            return std::make_unique<zk::demo::DemoSession>(
                bus, form,
                zk::demo::SessionOptions{
                    .transferLatency = std::chrono::microseconds(latencyUs),
                    .pluggedAtStart = options.isSet("plugged"),
                });
          },
      });
}
