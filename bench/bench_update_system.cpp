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
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/fine_timer.h"
#include "platform/qt/qt_hid.h"
#include "protocol/services.h"
#include "tests/wine_hid/host_control.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

std::string askHost(const std::string& command) {
  return zk::test::askWineHidHost(command).value_or("0");
}

class CountingWait final : public zk::BlockingWait {
 public:
  void waitMs(int milliseconds) override {
    sleep_.waitMs(milliseconds);
    askedMs += milliseconds;
  }
  long long askedMs = 0;

 private:
  zk::SleepWait sleep_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Qt's Windows platform: the window must see the device-node broadcast
  // of a device that winebus lists only after the start-up scan.
  qputenv("QT_QPA_PLATFORM", "windows");
#else
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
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

  CountingWait wait;
  zk::MessageBoxes boxes;
  int boxesShown = 0;
  zk::MessageBoxes::setAnswerer([&](QMessageBox& box) {
    ++boxesShown;
    box.button(QMessageBox::Ok)->click();
  });
  zk::TMForm form({
      .box = boxes,
      .wait = wait,
      .parts =
          {
              .makeHidStack = zk::createSystemHidController,
              .firmware = zk::BuildFirmware(),
              .timerResolution = zk::systemTimerResolution(),
              .endQelvar = [] {},
          },
  });
  form.show();
  auto* B1 = form.findChild<QPushButton*>(QStringLiteral("B1"));
  auto* LB = form.findChild<QListWidget*>(QStringLiteral("LB"));
  auto* Timer2 = form.findChild<zk::FineTimer*>(QStringLiteral("Timer2"));
  auto* Timer3 = form.findChild<zk::FineTimer*>(QStringLiteral("Timer3"));

  QElapsedTimer armed;
  armed.start();
  while (!B1->isEnabled()) {
    if (armed.elapsed() > 60000) {
      std::fprintf(stderr, "the device was not armed for an update\n");
      return 1;
    }
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }

  Clock::time_point started, ended;
  bool succeeded = false;
  QEventLoop loop;
  QObject::connect(LB->model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int, int last) {
                     const QString line = LB->item(last)->text();
                     const bool success = line == QString::fromUtf8("Прошивка успешно");
                     if (!success && line != QString::fromUtf8("Сбой прошивки")) return;
                     ended = Clock::now();
                     succeeded = success;
                     loop.quit();
                   });
  int timer2Ticks = 0, timer3Ticks = 0;
  QObject::connect(Timer2, &zk::FineTimer::timeout, [&] { ++timer2Ticks; });
  QObject::connect(Timer3, &zk::FineTimer::timeout, [&] { ++timer3Ticks; });

  const long long transfersBefore = std::stoll(askHost("transfers"));
  QTimer::singleShot(0, &form, [&] {
    started = Clock::now();
    B1->click();
  });
  QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
  loop.exec();
  const long long transfers = std::stoll(askHost("transfers")) - transfersBefore;

  const double elapsed = ms(ended - started);
  const long long periodsMs =
      timer2Ticks * zk::TMForm::kTimer2IntervalMs + timer3Ticks * zk::TMForm::kTimer3IntervalMs;
  const double floor = static_cast<double>(transfers) * static_cast<double>(latencyUs) / 1000.0 +
                       static_cast<double>(wait.askedMs + periodsMs);
  const std::string label = parser.value(labelOption).toStdString();
  std::printf(
      "| %s | %.2f s | %.2f s (%lld transfers x %lld us + %lld ms waits + %lld ms timer "
      "periods) | %.3f | %.0f us |\n",
      label.c_str(), elapsed / 1000.0, floor / 1000.0, transfers, latencyUs, wait.askedMs,
      periodsMs, elapsed / floor,
      transfers ? (elapsed - floor) * 1000.0 / static_cast<double>(transfers) : 0.0);
  if (!succeeded || boxesShown != 0) {
    std::fprintf(stderr, "the update did not succeed\n");
    return 1;
  }
  return 0;
}
