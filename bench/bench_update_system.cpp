// One whole update through the system's real HID stack: the program's
// window on its own system controller (createSystemHidController), with
// the simulated device behind a FUSE hidraw node served by
// tests/wine_hid/wine_hid_host, which also gives the device its transfer
// latency (the device's plain sleep). On Linux the transfers go through
// hidapi and the kernel's hidraw path; the Windows build under wine goes
// through hid.dll, hidclass and winebus to the same node. Measures the
// update from the click on B1 to "Прошивка успешно" against its floor: the
// device's transfers (counted by the host) times the latency, plus the
// waits the protocol asks for, plus the timer periods between the slices.
// Not a test: it judges nothing.
#include <QApplication>
#include <QCommandLineParser>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt/qt_hid.h"
#include "tests/wine_hid/host_control.h"
#include "window_bench.h"

namespace {

std::string askHost(const std::string& command) {
  return zk::test::askWineHidHost(command).value_or("0");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Qt's Windows platform: the window must see the device-node broadcast
  // of a device that winebus lists only after the start-up scan.
  qputenv("QT_QPA_PLATFORM", "windows");
#endif
  zk::bench::prepareQtPlatform();
  QApplication app(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption latencyOption(QStringLiteral("latency-us"),
                                         QStringLiteral("The device's latency (the host's)."),
                                         QStringLiteral("N"), QStringLiteral("1000"));
  const QCommandLineOption labelOption(QStringLiteral("label"), QStringLiteral("Name of the run."),
                                       QStringLiteral("TEXT"), QStringLiteral("system HID stack"));
  parser.addOption(latencyOption);
  parser.addOption(labelOption);
  parser.process(app);
  const long long latencyUs = parser.value(latencyOption).toLongLong();
  if (!std::getenv("ZK_WINE_HID_CONTROL")) {
    std::fprintf(stderr, "run through wine_hid_host, which serves the device: %s\n",
                 std::getenv("ZK_WINE_HID_SKIP") ? std::getenv("ZK_WINE_HID_SKIP") : "");
    return 1;
  }

  zk::bench::BenchWindow window(zk::createSystemHidController);
  if (!window.runUntilArmed(std::chrono::seconds(60))) {
    std::fprintf(stderr, "the device was not armed for an update\n");
    return 1;
  }
  const long long transfersBefore = std::stoll(askHost("transfers"));
  const bool succeeded = window.runUpdate();
  const long long transfers = std::stoll(askHost("transfers")) - transfersBefore;

  const double elapsed = zk::bench::ms(window.elapsed());
  const long long periodsMs = window.timerPeriodsMs();
  const double floor = static_cast<double>(transfers) * static_cast<double>(latencyUs) / 1000.0 +
                       static_cast<double>(window.wait.askedMs + periodsMs);
  const std::string label = parser.value(labelOption).toStdString();
  std::printf(
      "| %s | %.2f s | %.2f s (%lld transfers x %lld us + %lld ms waits + %lld ms timer "
      "periods) | %.3f | %.0f us |\n",
      label.c_str(), elapsed / 1000.0, floor / 1000.0, transfers, latencyUs, window.wait.askedMs,
      periodsMs, elapsed / floor,
      transfers ? (elapsed - floor) * 1000.0 / static_cast<double>(transfers) : 0.0);
  if (!succeeded || window.boxesShown != 0) {
    std::fprintf(stderr, "the update did not succeed\n");
    return 1;
  }
  return 0;
}
