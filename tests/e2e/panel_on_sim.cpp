// The demo's device panel on a plugged-in device, with faults armed for
// the next transfers and for the update: what a user of the demo sees, for
// looking at the panel (scripts/screenshot.sh). The window runs, hidden.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QString>

#include "app/demo/demo_session.h"
#include "demo_under_test.h"
#include "protocol/services.h"
#include "ui/display_scaling.h"
#include "ui/message_boxes.h"

int main(int argc, char** argv) {
  // Scaled as the programs are, for looking at the window at any scale.
  zk::useDisplayScaling();
  QApplication app(argc, argv);

  zk::MessageBoxes boxes;
  zk::SleepWait wait;
  zk::test::DemoUnderTest session({.box = boxes, .wait = wait, .pluggedAtStart = true});
  zk::demo::DevicePanel& panel = session.panel();
  const auto arm = [&panel](const char* fault, int count) {
    panel.findChild<QSpinBox*>(QString::fromLatin1(fault) + QStringLiteral("Spin"))
        ->setValue(count);
    panel.findChild<QPushButton*>(QString::fromLatin1(fault) + QStringLiteral("Button"))->click();
  };
  auto* forUpdate = panel.findChild<QCheckBox*>(QStringLiteral("forUpdateCheck"));
  // Faults the status poll never meets, armed at once ...
  arm("wrongChecksum", 2);
  arm("failedErase", 1);
  // ... and some for the update.
  forUpdate->setChecked(true);
  arm("busy", 3);
  arm("vanish", 2000);
  panel.move(0, 0);
  panel.show();
  return app.exec();
}
