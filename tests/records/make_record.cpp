// Makes a record of the demo (its window, logic and simulated device, as
// zk19-updater-demo --plugged --latency-us=0 --record FILE runs them),
// played as a person would: the update is clicked once the poll allows
// it, with one fault of the demo panel armed for it, every box answered
// at once, and the demo closed once the poll has read the device after
// the update. The window's log follows the events as comment lines, so
// that a replay can be held against the outcome.
//
//   zk19-make-record KIND FILE
//   zk19-make-record image FILE   writes the image the records are made with
//
// KIND: clean, busy, failed-reads, failed-sends, corrupt-echoes,
// wrong-checksums, failed-erases, input-report, unplug.
// scripts/make-records.sh makes every record of tests/records/. The
// records carry the test pattern, whatever image the build carries,
// so that they stay the same from build to build.
#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "app/demo/demo_session.h"
#include "app/session_record.h"
#include "demo_under_test.h"
#include "device_model/sim_device.h"
#include "platform/fine_timer.h"
#include "protocol/device_map.h"
#include "protocol/services.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"
#include "update/test_pattern.h"

namespace {

using Arm = std::function<void(zk::sim::SimDevice&)>;

// Each fault as the panel arms it for the update; the counts are those
// that the update meets at once.
const std::map<std::string, Arm>& kinds() {
  static const std::map<std::string, Arm> table = {
      {"clean", [](zk::sim::SimDevice&) {}},
      {"busy",
       [](zk::sim::SimDevice& d) {
         d.scriptStatusNext({5, 5, 5});
       }},
      {"failed-reads", [](zk::sim::SimDevice& d) { d.failNextReads(3); }},
      {"failed-sends", [](zk::sim::SimDevice& d) { d.failNextSends(2); }},
      {"corrupt-echoes",
       [](zk::sim::SimDevice& d) { d.corruptNextEchoes(4, zk::sim::SimDevice::kAllEchoBytes); }},
      {"wrong-checksums", [](zk::sim::SimDevice& d) { d.wrongNextChecksums(2); }},
      {"failed-erases", [](zk::sim::SimDevice& d) { d.failNextErases(1); }},
      {"input-report",
       [](zk::sim::SimDevice& d) {
         d.emitInputReportAfter(400, {0, 1, 2, 3, 4, 5, 6, 7, 8});
       }},
      {"unplug", [](zk::sim::SimDevice& d) { d.disappearAfter(2000); }},
  };
  return table;
}

}  // namespace

constexpr auto kRecordsImage = zk::TestPattern();

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "image") {
    std::ofstream file(argv[2], std::ios::binary);
    file.write(reinterpret_cast<const char*>(kRecordsImage.data()), kRecordsImage.size());
    return file ? 0 : 1;
  }
  if (argc != 3 || !kinds().count(argv[1])) {
    std::fprintf(stderr, "usage: zk19-make-record KIND FILE | image FILE\nKIND:");
    for (const auto& [name, arm] : kinds()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string path = argv[2];
  QApplication app(argc, argv);
  zk::MessageBoxes::setAnswerer([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });

  std::string error;
  auto recorder = zk::record::Recorder::create(
      path, zk::recordHeader("zk19-updater-demo", kRecordsImage, "sim", false),
      zk::kSerialAnswerMask, error);
  if (!recorder) {
    std::fprintf(stderr, "zk19-make-record: %s\n", error.c_str());
    return 1;
  }
  QStringList log;
  {
    zk::MessageBoxes boxes;
    zk::SleepWait wait;
    zk::test::DemoUnderTest session({.box = boxes,
                                     .wait = wait,
                                     .transferLatency = std::chrono::microseconds(0),
                                     .pluggedAtStart = true,
                                     .image = kRecordsImage,
                                     .recorder = recorder.get()});
    session.show();
    auto* b1 = session.form().findChild<QPushButton*>(QStringLiteral("B1"));
    auto* timer2 = session.form().findChild<zk::FineTimer*>(QStringLiteral("Timer2"));
    auto* timer3 = session.form().findChild<zk::FineTimer*>(QStringLiteral("Timer3"));
    auto* lb = session.form().findChild<QListWidget*>(QStringLiteral("LB"));
    enum class Stage { Waiting, Updating, After } stage = Stage::Waiting;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (stage == Stage::Waiting && b1->isEnabled()) {
        kinds().at(kind)(session.device());
        b1->click();
        stage = Stage::Updating;
      } else if (stage == Stage::Updating && !timer2->isActive() && !timer3->isActive()) {
        stage = Stage::After;
        // Two ticks of the poll read the device again.
        QTimer::singleShot(1200, &app, &QCoreApplication::quit);
      }
    });
    driver.start(1);
    QTimer::singleShot(60000, &app, [&] {
      std::fprintf(stderr, "zk19-make-record: the update did not end within a minute\n");
      app.exit(1);
    });
    if (app.exec() != 0) return 1;
    for (int i = 0; i < lb->count(); ++i) log << lb->item(i)->text();
  }
  recorder.reset();
  std::ofstream file(path, std::ios::app | std::ios::binary);
  for (const QString& line : log) file << "# log " << line.toStdString() << "\n";
  std::printf("%s: %s\n", kind.c_str(), path.c_str());
  return file ? 0 : 1;
}
