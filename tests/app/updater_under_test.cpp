// The program's start-up as the real program runs it, with two seams set
// for tests: boxes are answered at once and reported on stdout instead of
// being shown, and the controller sees no devices. It also reports on
// stdout when its window is shown, and closes the window when its stdin
// ends, so that a test can stop it the ordinary way.
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/device_lock.h"
#include "app/run_updater.h"
#include "hid/hid_device.h"
#include "ui/message_boxes.h"

namespace {

class NoDevices final : public zk::HidDeviceController {
 public:
  void Enumerate() override {}
  bool CheckOut(zk::HidDevice&) override { return false; }
};

void say(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  zk::MessageBoxes::setAnswerer([](QMessageBox& box) {
    const char* icon = box.icon() == QMessageBox::Critical ? "error" : "none";
    say(QStringLiteral("box\t%1\t%2\t%3")
            .arg(QString::fromLatin1(icon), box.windowTitle(), box.text()));
    box.button(QMessageBox::Ok)->click();
  });

  zk::Program program{
      .commandLine = zk::updaterCommandLine(),
      .parts =
          zk::updaterParts([](zk::HidNotifications&, QObject*,
                              zk::record::Recorder*) -> std::unique_ptr<zk::HidDeviceController> {
            return std::make_unique<NoDevices>();
          }),
      .backendName = "none",
      .takeDeviceLock = zk::takeWindowDeviceLock,
      .onShown =
          [](zk::TMForm& form) {
            say(QStringLiteral("shown\t%1").arg(form.windowTitle()));
            // Blocking reads on a thread of their own work on every
            // platform; the close is queued to the window's thread.
            std::thread([&form] {
              while (std::getchar() != EOF) {
              }
              QMetaObject::invokeMethod(
                  &form, [&form] { form.close(); }, Qt::QueuedConnection);
            }).detach();
          },
  };
  const int code = zk::runProgram(argc, argv, program);
  say(QStringLiteral("exit\t%1").arg(code));
  return code;
}
