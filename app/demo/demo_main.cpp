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
//   --replay-image FILE  the window carries the image FILE instead of the
//                      build's: the one the record was made with
// The --replay options need --replay; a record being replayed is never
// recorded into.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/demo/demo_session.h"
#include "app/demo/replay_driver.h"
#include "app/run_updater.h"
#include "app/session_record.h"
#include "hid/hid_record.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/qt/sha256.h"
#include "platform/sim_bus/replay_bus.h"
#include "platform/sim_bus/sim_bus.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace {

// What the demo is started with, kept from its command line by the
// options' checks; it outlives the window. The device's bus, or the replay
// of a record; the image carried (the build's unless --replay-image gives
// the record's).
struct DemoStart {
  zk::sim::SimBus bus;
  std::unique_ptr<zk::sim::ReplayBus> replay;
  std::vector<std::uint8_t> carried;
  // Kept by --latency-us's check, which reads the value once.
  std::chrono::microseconds latency = zk::demo::kDefaultTransferLatency;
};

// A firmware image from a file: a regular file of exactly the image's size.
bool readImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::path file = fs::u8path(path);
  const fs::file_status status = fs::status(file, failure);
  if (failure || status.type() != fs::file_type::regular) {
    error = path + ": " + (failure ? failure.message() : std::string("not a regular file"));
    return false;
  }
  const std::uintmax_t size = fs::file_size(file, failure);
  if (failure || size != image.size()) {
    error = path + ": " + std::to_string(size) + " bytes; a firmware image has exactly " +
            std::to_string(image.size());
    return false;
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size))) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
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

const std::string kLatencyRule = "must be a whole number of microseconds from 0 to " +
                                 std::to_string(zk::demo::kMaxTransferLatency.count());

// --latency-us: its check reads the value and keeps it in `latency`.
zk::StartOption latencyOption(std::chrono::microseconds& latency) {
  return {.name = "latency-us",
          .valueName = "N",
          .description = "Duration of one feature-report transfer in microseconds, 0 to " +
                         std::to_string(zk::demo::kMaxTransferLatency.count()) + " (default " +
                         std::to_string(zk::demo::kDefaultTransferLatency.count()) + ").",
          .check = [&latency](const std::string& value) {
            long long us = 0;
            if (!zk::parseWholeNumber(value, 0, zk::demo::kMaxTransferLatency.count(), &us))
              return kLatencyRule;
            latency = std::chrono::microseconds(us);
            return std::string();
          }};
}

std::vector<zk::StartOption> replayOptions() {
  return {
      {.name = "replay",
       .valueName = "FILE",
       .description = "The device is a replay of the record FILE (no panel).",
       .check = zk::whyNoFileName},
      {.name = "replay-lenient", .description = "Replay answers matched by command."},
      {.name = "replay-fast", .description = "Replay transfers without the record's pace."},
      {.name = "replay-quit", .description = "End when the replay has ended (3: it stopped)."},
      {.name = "replay-image",
       .valueName = "FILE",
       .description = "The replay's window carries the image FILE (the record's).",
       .check = zk::whyNoFileName},
  };
}

// Why the --replay options given will not do together, or empty.
std::string whyNotWithoutReplay(const zk::StartOptions& options) {
  for (const char* flag : {"replay-lenient", "replay-fast", "replay-quit", "replay-image"}) {
    if (options.isSet(flag) && !options.isSet("replay"))
      return "option '--" + std::string(flag) + "' needs --replay";
  }
  return {};
}

// Reads --replay's record into `start.replay`, and --replay-image's image
// into `start.carried` first, or says why it cannot; none without --replay.
// Asked once the whole command line is known and before the record (if
// any) is created: a record being replayed is never written.
std::string loadReplay(const zk::StartOptions& options, DemoStart& start) {
  if (!options.isSet("replay")) return {};
  const std::string path = options.value("replay");
  const std::string spelt = "'--replay=" + path + "': ";
  if (std::string why = zk::whyNoFileName(path); !why.empty()) return spelt + why;
  if (options.isSet("record")) {
    std::error_code error;
    const std::string record = options.value("record");
    if (std::filesystem::equivalent(std::filesystem::u8path(path), std::filesystem::u8path(record),
                                    error))
      return "'--record=" + record + "': the record being replayed; it is never written";
  }
  std::string error;
  if (options.isSet("replay-image")) {
    const std::string image = options.value("replay-image");
    if (std::string why = zk::whyNoFileName(image); !why.empty())
      return "'--replay-image=" + image + "': " + why;
    if (!readImage(image, start.carried, error)) return "'--replay-image=" + image + "': " + error;
  }
  start.replay = zk::sim::ReplayBus::load(
      path,
      {.mode = options.isSet("replay-lenient") ? zk::sim::ReplayBus::Mode::Lenient
                                               : zk::sim::ReplayBus::Mode::Strict,
       .pace = !options.isSet("replay-fast"),
       .imageSha256 = zk::sha256Hex(start.carried)},
      error);
  return start.replay ? std::string() : spelt + error;
}

// The demo's options, as --help lists them, which fill in `start`.
zk::ProgramCommandLine demoCommandLine(DemoStart& start) {
  zk::ProgramCommandLine commandLine{
      .name = "zk19-updater-demo",
      .description = "The firmware updater on a simulated device, with a device panel.",
      .options = {{.name = "plugged", .description = "The device is plugged in at start."},
                  latencyOption(start.latency)},
      .check =
          [&start](const zk::StartOptions& options) {
            if (std::string why = whyNotWithoutReplay(options); !why.empty()) return why;
            return loadReplay(options, start);
          },
  };
  for (const std::vector<zk::StartOption>& more : {zk::recordStartOptions(), replayOptions()})
    commandLine.options.insert(commandLine.options.end(), more.begin(), more.end());
  return commandLine;
}

// Once the guard is held: a loaded replay starts.
std::optional<int> startReplay(zk::sim::ReplayBus* replay) {
  if (!replay) return std::nullopt;
  // A record holds no box's time: its boxes are answered at once, as the
  // records' maker answers them, so that no loop runs inside them.
  zk::MessageBoxes::setAnswerer([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
  // What the record has at start is there for the start-up scan.
  replay->start();
  return std::nullopt;
}

// Beside the window: the replay's driver, or the panel on the device.
std::unique_ptr<zk::WindowCompanion> companion(DemoStart& start, zk::TMForm& form,
                                               const zk::StartOptions& options) {
  if (start.replay) return std::make_unique<ReplayCompanion>(*start.replay, form, options);
  return std::make_unique<zk::demo::DemoSession>(start.bus, form,
                                                 zk::demo::SessionOptions{
                                                     .transferLatency = start.latency,
                                                     .pluggedAtStart = options.isSet("plugged"),
                                                 });
}

}  // namespace

int main(int argc, char** argv) {
  DemoStart start;
  const zk::CarriedFirmware build = zk::BuildFirmware();
  start.carried.assign(build.image.begin(), build.image.end());
  zk::ProgramParts parts =
      zk::demo::demoParts(start.bus, start.replay, {start.carried, build.version});
  return zk::runProgram(
      argc, argv,
      {
          .commandLine = demoCommandLine(start),
          .parts = std::move(parts),
          .backendName = "sim",
          .prepare = [&start](const zk::StartOptions&) { return startReplay(start.replay.get()); },
          .addCompanion =
              [&start](zk::TMForm& form, const zk::StartOptions& options) {
                return companion(start, form, options);
              },
      });
}
