// The whole program in the real event loop: the demo's composition (the
// window with its real timers, the controller on the simulated bus, the
// device panel), driven through the panel as a person would, with every
// modal box answered through the boxes' seam a little after it opened.
// The device answers at once; the protocol's waits are real sleeps.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/demo/demo_session.h"
#include "demo_under_test.h"
#include "device_contract.h"
#include "device_model/sim_device.h"
#include "test_images.h"
#include "texts.h"
#include "ui/message_boxes.h"

namespace zk {
namespace {

using namespace std::chrono_literals;

constexpr int kImageBytes = 0x1A000;
constexpr int kBlocks = kImageBytes / 16;  // 6,656
constexpr int kBoxOpenMs = 20;             // how long a box stays open before OK
// Only bounds a hang; nothing here is timed.
constexpr std::chrono::milliseconds kLimit = 60s;

using test::kAttachLine;
using test::kConnectPrompt;
using test::kDetachLine;
using test::kErasedLine;
using test::kFailureLine;
using test::kReloadLine;
using test::kSuccessLine;
using test::kVersionLine;
// The simulated device's serial number, nibble-swapped on the wire.
const std::string kSerial = "123456789ABCDEF001234567";

struct Box {
  std::string text;
  std::string title;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageBoxes::setAnswerer([this](QMessageBox& box) {
      boxes.push_back({box.text().toStdString(), box.windowTitle().toStdString()});
      // Left open for a while: its own loop runs timers and notifications.
      QTimer::singleShot(kBoxOpenMs, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
    });
    session = std::make_unique<test::DemoUnderTest>(test::DemoUnderTest::Options{
        .box = messageBoxes, .wait = sleep, .transferLatency = 0us, .image = image});
    session->show();

    B1 = windowChild<QPushButton>("B1");
    Pr1 = windowChild<QProgressBar>("Pr1");
    Label1 = windowChild<QLabel>("Label1");
    LB = windowChild<QListWidget>("LB");

    // Watches the timers at every turn of the loop, boxes' loops included.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [this] {
      const int running =
          active(TimerId::Timer1) + active(TimerId::Timer2) + active(TimerId::Timer3);
      if (running > 1) ++overlaps;
    });
    probe.start();
  }

  void TearDown() override {
    probe.stop();
    EXPECT_EQ(overlaps, 0) << "turns of the loop with two timers running";
    session.reset();
    MessageBoxes::setAnswerer(nullptr);
  }

  template <typename Widget>
  Widget* windowChild(const char* name) {
    auto* widget = session->form().findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  template <typename Widget>
  Widget* panelChild(const char* name) {
    auto* widget = session->panel().findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Runs the event loop until `done` holds.
  static bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > kLimit.count()) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  // A click on a panel button, once the panel has enabled it.
  void press(const char* button) {
    auto* widget = panelChild<QPushButton>(button);
    ASSERT_TRUE(waitFor([widget] { return widget->isEnabled(); })) << button;
    widget->click();
  }
  // Sets a fault's count and arms it.
  void arm(const char* fault, int count) {
    panelChild<QSpinBox>((std::string(fault) + "Spin").c_str())->setValue(count);
    press((std::string(fault) + "Button").c_str());
  }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (int i = 0; i < LB->count(); ++i) lines.push_back(LB->item(i)->text().toStdString());
    return lines;
  }
  bool logged(const std::string& line) const {
    for (const std::string& l : log())
      if (l == line) return true;
    return false;
  }
  std::string status() const { return Label1->text().toStdString(); }
  bool active(TimerId id) const { return session->form().timerEnabled(id); }
  bool updating() const { return active(TimerId::Timer2) || active(TimerId::Timer3); }
  bool polling() const { return active(TimerId::Timer1) && !updating(); }

  sim::SimDevice& device() { return session->device(); }
  bool flashHoldsImage() { return !sim::firstFlashDifference(device(), image); }
  int blocksReceived() { return device().receivedOf(sim::op::kWriteBlock); }

  // Plugs the device in and waits until the poll arms B1.
  void attach() {
    press("plugButton");
    ASSERT_TRUE(waitFor([this] { return B1->isEnabled(); })) << status();
  }
  // Clicks B1 and waits until the update told how it ended.
  void update() {
    ASSERT_TRUE(B1->isEnabled());
    B1->click();
    ASSERT_TRUE(waitFor([this] { return logged(kSuccessLine) || logged(kFailureLine); }));
  }
  // Waits until a quarter of the image has been streamed: the update is
  // between two of its slices then.
  void waitUntilAQuarterIsSent() {
    ASSERT_TRUE(waitFor([this] { return Pr1->value() >= kImageBytes / 4; }));
    ASSERT_TRUE(updating());
  }

  const std::span<const std::uint8_t> image = test::TestImage();
  MessageBoxes messageBoxes;
  SleepWait sleep;
  std::unique_ptr<test::DemoUnderTest> session;
  std::vector<Box> boxes;
  QTimer probe;
  int overlaps = 0;

  QPushButton* B1 = nullptr;
  QProgressBar* Pr1 = nullptr;
  QLabel* Label1 = nullptr;
  QListWidget* LB = nullptr;
};

TEST_F(EndToEnd, PluggedInDeviceIsAnnouncedPolledUpdatedAndArmedAgain) {
  ASSERT_TRUE(waitFor([this] { return status() == kConnectPrompt; }));
  EXPECT_FALSE(B1->isEnabled());

  attach();
  EXPECT_EQ(session->form().windowTitle().toStdString(), "Прошивка версии H1.06 для квелон ЗК-19");
  EXPECT_EQ(log(), std::vector<std::string>{kAttachLine});
  EXPECT_EQ(status(), kVersionLine);
  EXPECT_EQ(windowChild<QLineEdit>("E1")->text().toStdString(), kSerial);
  EXPECT_EQ(windowChild<QLabel>("L3")->text().toStdString(), "4000мВ");
  auto* flash = panelChild<QLabel>("flashLabel");
  // The device's old firmware differs from the image somewhere.
  const auto differs = sim::firstFlashDifference(device(), image);
  ASSERT_TRUE(differs.has_value());
  EXPECT_EQ(flash->text().toStdString(),
            "флеш ≠ образ, с адреса 0x" +
                QString::number(*differs, 16).toUpper().rightJustified(5, u'0').toStdString());

  B1->click();
  // The preparation ran inside the click.
  EXPECT_EQ(log(), (std::vector<std::string>{kAttachLine, kErasedLine}));
  EXPECT_EQ(status(), "Обновление прошивки");
  EXPECT_FALSE(B1->isEnabled());
  EXPECT_TRUE(active(TimerId::Timer2));
  EXPECT_EQ(device().firmwareState(), contract::kFirmwareIncomplete);

  ASSERT_TRUE(waitFor([this] { return logged(kSuccessLine) || logged(kFailureLine); }));
  EXPECT_EQ(log(), (std::vector<std::string>{kAttachLine, kErasedLine, kSuccessLine}));
  EXPECT_EQ(blocksReceived(), kBlocks);
  EXPECT_EQ(device().sendsOf(sim::op::kWriteBlock), kBlocks) << "one send a block";
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device().firmwareState(), 1);
  EXPECT_EQ(Pr1->maximum(), kImageBytes);
  EXPECT_EQ(Pr1->value(), kImageBytes);
  EXPECT_FALSE(B1->isEnabled()) << "disabled until the poll has read the serial again";
  EXPECT_TRUE(polling());

  ASSERT_TRUE(waitFor([this] { return B1->isEnabled(); }));
  EXPECT_EQ(status(), kVersionLine);
  ASSERT_TRUE(waitFor([flash] { return flash->text() == "флеш = образ"; }));
  EXPECT_EQ(panelChild<QLabel>("stateLabel")->text().toStdString(), "EEPROM[254] = 0x01");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(EndToEnd, WrongBlockChecksumFailsTheUpdateAndARetrySucceeds) {
  attach();
  arm("wrongChecksum", 1);
  update();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Сбой записи 1 ");
  EXPECT_EQ(boxes[0].title, "");
  EXPECT_TRUE(logged(kFailureLine));
  EXPECT_FALSE(logged(kSuccessLine));
  EXPECT_EQ(blocksReceived(), kBlocks) << "the update went on after the box";
  EXPECT_EQ(device().firmwareState(), contract::kFirmwareIncomplete);
  EXPECT_TRUE(polling());

  ASSERT_TRUE(waitFor([this] { return B1->isEnabled(); }));
  EXPECT_EQ(status(), kReloadLine);
  update();
  EXPECT_TRUE(logged(kSuccessLine));
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device().firmwareState(), 1);
  EXPECT_EQ(boxes.size(), 1u);
}

enum class Unplug {
  CablePulledBetweenSlices,   // a person's click on the panel
  DeviceGoneInsideATransfer,  // the device stops answering mid-block
};

const char* name(Unplug way) {
  return way == Unplug::CablePulledBetweenSlices ? "CablePulledBetweenSlices"
                                                 : "DeviceGoneInsideATransfer";
}
void PrintTo(Unplug way, std::ostream* out) { *out << name(way); }

class UnplugDuringStreaming : public EndToEnd, public ::testing::WithParamInterface<Unplug> {};

const std::vector<std::string> kTwoBlocksLost = {
    kAttachLine,   kErasedLine,           "Сбой чтения", "Ошибка протокола 68",
    "Сбой чтения", "Ошибка протокола 68", kFailureLine,  kDetachLine};

TEST_P(UnplugDuringStreaming, StopsTheUpdateAndAReplugLetsItRunAgain) {
  attach();
  if (GetParam() == Unplug::DeviceGoneInsideATransfer) {
    // Preparation: four exchanges of two transfers. Then two transfers a
    // block: gone right after the send of block 2170, inside the 21st slice.
    constexpr int kBlock = 20 * 104 + 90;
    arm("vanish", 8 + 2 * kBlock + 1);
    B1->click();
  } else {
    B1->click();
    waitUntilAQuarterIsSent();
    press("unplugButton");
  }

  ASSERT_TRUE(waitFor([this] { return logged(kDetachLine); }));
  EXPECT_TRUE(polling());
  EXPECT_EQ(Pr1->value(), 0);
  EXPECT_LT(blocksReceived(), kBlocks);
  EXPECT_GT(blocksReceived(), kBlocks / 4 - 104);
  EXPECT_EQ(device().firmwareState(), contract::kFirmwareIncomplete);
  EXPECT_FALSE(logged(kSuccessLine));
  if (GetParam() == Unplug::DeviceGoneInsideATransfer) {
    // The block whose answer never came fails its exchange, and so does
    // the next: the second block lost ends the update, before the removal
    // is handled.
    EXPECT_EQ(log(), kTwoBlocksLost);
    EXPECT_TRUE(boxes.empty());
  } else {
#ifdef _WIN32
    // Qt on Windows may run the next Timer2 tick before the removal's
    // posted scan: that tick's first block then meets the gone device, as
    // when the device goes inside a transfer.
    if (logged("Сбой чтения")) {
      EXPECT_EQ(log(), kTwoBlocksLost);
      EXPECT_TRUE(boxes.empty());
    } else
#endif
    {
      // The removal ends the update, and says so.
      EXPECT_EQ(log(),
                (std::vector<std::string>{kAttachLine, kErasedLine, kDetachLine, kFailureLine}));
      EXPECT_TRUE(boxes.empty());
    }
  }
  const std::size_t boxesBefore = boxes.size();
  ASSERT_TRUE(waitFor([this] { return status() == kConnectPrompt; }));
  EXPECT_FALSE(B1->isEnabled());

  const int before = blocksReceived();
  attach();
  EXPECT_EQ(status(), kReloadLine);
  update();
  EXPECT_TRUE(logged(kSuccessLine));
  EXPECT_EQ(blocksReceived() - before, kBlocks);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device().firmwareState(), 1);
  EXPECT_EQ(boxes.size(), boxesBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, UnplugDuringStreaming,
                         ::testing::Values(Unplug::CablePulledBetweenSlices,
                                           Unplug::DeviceGoneInsideATransfer),
                         [](const ::testing::TestParamInfo<Unplug>& info) {
                           return std::string(name(info.param));
                         });

TEST_F(EndToEnd, AnotherDeviceRemovedDuringAnUpdateLeavesItRunning) {
  auto* mouse = panelChild<QCheckBox>("otherDeviceCheck");
  mouse->setChecked(true);
  attach();
  B1->click();
  waitUntilAQuarterIsSent();
  mouse->setChecked(false);

  ASSERT_TRUE(waitFor([this] { return logged(kSuccessLine) || logged(kFailureLine); }));
  EXPECT_TRUE(logged(kSuccessLine));
  EXPECT_FALSE(logged(kDetachLine));
  EXPECT_EQ(blocksReceived(), kBlocks);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device().firmwareState(), 1);
}

TEST_F(EndToEnd, InputReportDuringAnUpdateForgetsTheDeviceAndThePollResumes) {
  attach();
  B1->click();
  waitUntilAQuarterIsSent();
  arm("inputReport", 0);

  // The device is forgotten: the update stops and the poll takes over.
  ASSERT_TRUE(waitFor([this] { return status() == kConnectPrompt; }));
  EXPECT_TRUE(polling());
  EXPECT_FALSE(B1->isEnabled());
  EXPECT_FALSE(logged(kSuccessLine));
  EXPECT_LT(blocksReceived(), kBlocks);
  EXPECT_EQ(device().firmwareState(), contract::kFirmwareIncomplete);

  // The next change of the device set finds it again.
  panelChild<QCheckBox>("otherDeviceCheck")->setChecked(true);
  ASSERT_TRUE(waitFor([this] { return B1->isEnabled(); })) << status();
  EXPECT_EQ(status(), kReloadLine);
  update();
  EXPECT_TRUE(logged(kSuccessLine));
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device().firmwareState(), 1);
}

}  // namespace
}  // namespace zk
