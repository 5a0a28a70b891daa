// The main window on the simulated bus with the simulated device plugged
// in: what the program shows with its device attached, for looking at the
// window (scripts/screenshot.sh). Ends no other processes.
//   --updated            an update is run to its end once the device shows
//   --unplugged-midway   an update is run and the device unplugged halfway
// and "shown" is printed once that has been shown a while.
#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/qt/qt_sim_hid.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/services.h"
#include "ui/display_scaling.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

int main(int argc, char** argv) {
  // Scaled as the programs are, for looking at the window at any scale.
  zk::useDisplayScaling();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  zk::sim::SimBus bus;
  zk::MessageBoxes boxes;
  zk::SleepWait wait;
  zk::TMForm form({
      .box = boxes,
      .wait = wait,
      .parts = {
          .makeHidStack = [&bus](
                              zk::HidNotifications& events, QObject* context,
                              zk::record::Recorder*) -> std::unique_ptr<zk::HidDeviceController> {
            return zk::createSimHidController(bus, events, context);
          },
          .firmware = zk::BuildFirmware(),
          .timerResolution = zk::systemTimerResolution(),
          .endQelvar = [] {},
      },
  });
  QObject::connect(&form, &zk::TMForm::closed, &app, &QCoreApplication::quit);
  form.show();
  QTimer::singleShot(0, &form, [&bus] { bus.plug(zk::sim::SimBus::kDevice); });

  const bool update = argc > 1 && (std::strcmp(argv[1], "--updated") == 0 ||
                                   std::strcmp(argv[1], "--unplugged-midway") == 0);
  const bool unplug = update && std::strcmp(argv[1], "--unplugged-midway") == 0;
  auto* B1 = form.findChild<QPushButton*>(QStringLiteral("B1"));
  auto* Pr1 = form.findChild<QProgressBar*>(QStringLiteral("Pr1"));
  auto* LB = form.findChild<QListWidget*>(QStringLiteral("LB"));
  const auto shown = [] {
    std::puts("shown");
    std::fflush(stdout);
  };
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, &form, [&, started = false]() mutable {
    if (!started && B1->isEnabled()) {
      started = true;
      B1->click();
    } else if (started && unplug && Pr1->value() > Pr1->maximum() / 2) {
      bus.unplug(zk::sim::SimBus::kDevice);
      watch.stop();
      QTimer::singleShot(1000, shown);
    } else if (started && !unplug &&
               !LB->findItems(QString::fromUtf8("Прошивка успешно"), Qt::MatchExactly).isEmpty()) {
      watch.stop();
      QTimer::singleShot(1000, shown);
    }
  });
  if (update) watch.start();
  return app.exec();
}
