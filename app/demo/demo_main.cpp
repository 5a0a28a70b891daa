// zk19-updater-demo: the program's window and logic on a simulated device,
// with a device panel to plug it in and out and to inject faults.
//
// Start-up as the program's, less what makes no sense for a demo: one copy
// per program file (the same guard and refusal box), but no processes are
// ended. Options:
//   --help, --version  as the program's (app/command_line.h)
//   --plugged          the device is plugged in before the start
//   --latency-us=N     each feature-report transfer takes N microseconds
//                      (default 500)
#include <QApplication>
#include <QCommandLineParser>
#include <QString>
#include <chrono>

#include "app/command_line.h"
#include "app/demo/demo_session.h"
#include "app/run_updater.h"
#include "platform/instance_guard.h"
#include "protocol/services.h"
#include "ui/message_boxes.h"

int main(int argc, char** argv) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The firmware updater on a simulated device, with a device panel."));
  const QCommandLineOption plugged(QStringLiteral("plugged"),
                                   QStringLiteral("The device is plugged in at start."));
  const QCommandLineOption latency(
      QStringLiteral("latency-us"),
      QStringLiteral("Duration of one feature-report transfer in microseconds."),
      QStringLiteral("N"), QString::number(zk::demo::kDefaultTransferLatency.count()));
  parser.addOption(plugged);
  parser.addOption(latency);
  // Before the guard, as the program's: --version answers while a copy runs.
  zk::answerCommandLine(parser, argc, argv, QStringLiteral("zk19-updater-demo"), zk::kImageVersion);

  zk::InstanceGuard guard;

  zk::disableDpiScaling();
  QApplication app(argc, argv);
  if (!guard.acquired()) {
    zk::showRefusal(guard);
    return 0;
  }
  app.setQuitOnLastWindowClosed(false);

  bool latencyOk = false;
  const long long latencyUs = parser.value(latency).toLongLong(&latencyOk);
  if (!latencyOk || latencyUs < 0) {
    parser.showHelp(2);
  }

  zk::MessageBoxes boxes;
  zk::SleepWait wait;
  zk::demo::DemoSession session({
      .box = boxes,
      .wait = wait,
      .transferLatency = std::chrono::microseconds(latencyUs),
      .pluggedAtStart = parser.isSet(plugged),
  });
  QObject::connect(&session.form(), &zk::TMForm::closed, &app, &QCoreApplication::quit);
  session.show();

  const int code = app.exec();
  guard.release();
  return code;
}
