// The demo's composition (the window and the device panel on a simulated
// device, plugged in) for the tests that drive it through the
// accessibility bus. It answers what the device has received: one line
// "state" on its standard input brings one line of JSON on its standard
// output. It ends when its input does.
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/demo/demo_session.h"
#include "demo_under_test.h"
#include "device_model/sim_device.h"
#include "protocol/services.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace {

// Sends the device took with `command`, and the bytes 1-3 given.
int received(const zk::sim::SimDevice& device, std::uint8_t command, int h1 = -1, int h2 = -1,
             int h3 = -1) {
  int count = 0;
  for (const zk::sim::Transfer& t : device.transfers()) {
    if (t.kind != zk::sim::TransferKind::Send || !t.ok || t.command != command) continue;
    if ((h1 >= 0 && t.bytes[1] != h1) || (h2 >= 0 && t.bytes[2] != h2) ||
        (h3 >= 0 && t.bytes[3] != h3))
      continue;
    ++count;
  }
  return count;
}

std::string state(const zk::sim::SimDevice& device) {
  const bool image = !zk::sim::firstFlashDifference(device, zk::FirmwareImage()).has_value();
  std::string json = "{";
  const auto add = [&json](const char* key, long long value) {
    if (json.size() > 1) json += ", ";
    json += std::string("\"") + key + "\": " + std::to_string(value);
  };
  // The service commands by their codes, the version command only with
  // the service variant's bytes (the poll sends it too). The write-number
  // button sends what every poll does; it shows in the serial read of the
  // next poll.
  add("28", received(device, 28));
  add("65", received(device, 65));
  add("77", received(device, 77));
  add("75", received(device, 75, 0x00, 0x60, 0x01));
  add("serialReads", received(device, 9));
  add("erase", received(device, 25));
  add("blocks", received(device, 68));
  add("state", device.firmwareState());
  add("serial252", device.serialEeprom[252]);
  add("serial253", device.serialEeprom[253]);
  add("flashIsImage", image ? 1 : 0);
  return json + "}";
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);

  zk::MessageBoxes boxes;
  zk::SleepWait wait;
  zk::test::DemoUnderTest session({
      .box = boxes,
      .wait = wait,
      // Slow enough for the progress to be seen between its ends.
      .transferLatency = std::chrono::microseconds(100),
      .pluggedAtStart = true,
  });
  session.device().recording = true;
  QObject::connect(&session.form(), &zk::TMForm::closed, &app, &QCoreApplication::quit);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string line;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      app.quit();
      return;
    }
    line.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
      if (line.compare(0, end, "state") == 0) {
        std::printf("%s\n", state(session.device()).c_str());
        std::fflush(stdout);
      }
    }
  });

  session.show();
  return app.exec();
}
