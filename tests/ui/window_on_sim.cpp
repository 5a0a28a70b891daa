// The main window on the simulated bus with the simulated device plugged
// in: what the program shows with its device attached, for looking at the
// window (scripts/screenshot.sh). Ends no other processes.
#include <QApplication>
#include <QTimer>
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
  return app.exec();
}
