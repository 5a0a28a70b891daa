// The Windows build's HID back end and its Qt controller glue under wine,
// through wine's own HID stack (winebus on hidraw, hidclass, hid.dll,
// SetupAPI) with the simulated device at the far end, served by
// wine_hid_host through a FUSE hidraw node. The host plays the device's
// side on request (see wine_hid_host.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "hid/hid_controller.h"
#include "host_control.h"
#include "platform/qt/qt_hid.h"
#include "platform/windows/windows_hid_backend.h"
#include "protocol/services.h"
#include "texts.h"
#include "ui/main_form.h"
#include "update/firmware_image.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVendor = 0xFF4D;
constexpr std::uint16_t kProduct = 0xF522;
constexpr std::uint16_t kOtherVendor = 0x16C0;  // the other device the host serves
constexpr std::uint16_t kOtherProduct = 0x05DF;

std::string askHost(const std::string& command) {
  return zk::test::askWineHidHost(command).value_or("no reply");
}

bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > std::chrono::milliseconds(limit).count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

int listed(const std::vector<HidInterfaceInfo>& present, std::uint16_t vendor,
           std::uint16_t product) {
  return static_cast<int>(std::count_if(present.begin(), present.end(), [&](const auto& info) {
    return info.VendorID == vendor && info.ProductID == product;
  }));
}

class WineHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("ZK_WINE_HID_SKIP")) GTEST_SKIP() << why;
    if (!std::getenv("ZK_WINE_HID_CONTROL")) {
      GTEST_SKIP() << "needs the device served by wine_hid_host (configure the cross build "
                      "with ZK_WINE_HID_HOST)";
    }
    // winebus finds the nodes in its own time after the wineserver starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      present = backend.listInterfaces();
      if (listed(present, kVendor, kProduct) && listed(present, kOtherVendor, kOtherProduct)) {
        return;
      }
      Sleep(50);
    } while (std::chrono::steady_clock::now() < until);
    FAIL() << "the served devices were not listed within 30 s";
  }

  // The window as the program makes it, on the system's controller.
  void makeWindow() {
    form = std::make_unique<TMForm>(TMForm::Dependencies{
        .box = box,
        .wait = wait,
        .parts =
            {
                .makeHidStack = createSystemHidController,
                .firmware = BuildFirmware(),
                .timerResolution = systemTimerResolution(),
                .endQelvar = [] {},
            },
    });
    // Shown: the device-node broadcast goes to top-level windows.
    form->show();
    B1 = form->findChild<QPushButton*>("B1");
    LB = form->findChild<QListWidget*>("LB");
    Label1 = form->findChild<QLabel*>("Label1");
  }
  int logged(const std::string& line) const {
    return static_cast<int>(LB->findItems(QString::fromStdString(line), Qt::MatchExactly).size());
  }
  bool timerActive(TimerId id) const { return form->timerEnabled(id); }
  std::string label1() const { return Label1->text().toStdString(); }

  // Clicks B1 and waits for the update's end, however it ends: the poll
  // runs again.
  bool updateSucceeds() {
    B1->click();
    return runUntil([&] { return timerActive(TimerId::Timer1); }, std::chrono::seconds(120)) &&
           logged(kSuccessLine) > 0;
  }
  bool flashHoldsImage() {
    if (askHost("flash") != "ok") return false;
    std::ifstream in(fs::path(std::getenv("ZK_WINE_HID_CONTROL")) / "flash.bin", std::ios::binary);
    const Bytes flash{std::istreambuf_iterator<char>(in), {}};
    const auto image = FirmwareImage();
    return flash.size() == image.size() && std::equal(flash.begin(), flash.end(), image.begin());
  }

  windows_hid::WindowsHidBackend backend;
  std::vector<HidInterfaceInfo> present;
  FakeBox box;
  SleepWait wait;
  std::unique_ptr<TMForm> form;
  QPushButton* B1 = nullptr;
  QListWidget* LB = nullptr;
  QLabel* Label1 = nullptr;
};

TEST_F(WineHidTest, TheDeviceIsListedOnceWithItsReportLengthBesideTheOtherDevice) {
  EXPECT_EQ(listed(present, kVendor, kProduct), 1);
  EXPECT_EQ(listed(present, kOtherVendor, kOtherProduct), 1);
  for (const auto& info : present) {
    if (info.VendorID == kVendor && info.ProductID == kProduct) {
      HidOpenResult ours = backend.open(info);
      ASSERT_TRUE(ours.device) << ours.error;
      EXPECT_EQ(ours.device->FeatureReportByteLength(), 25);
      // The battery reading, through HidD_SetFeature and HidD_GetFeature:
      // R1 high, R2 low byte.
      Bytes command(25), answer(25);
      command[24] = 0x2D;
      ASSERT_TRUE(ours.device->SetFeature(command));
      ASSERT_TRUE(ours.device->GetFeature(answer));
      EXPECT_EQ(answer[0], 0);
      EXPECT_EQ(answer[1] << 8 | answer[2], std::stoi(askHost("battery")));
    } else if (info.VendorID == kOtherVendor) {
      HidOpenResult other = backend.open(info);
      ASSERT_TRUE(other.device) << other.error;
      EXPECT_EQ(other.device->FeatureReportByteLength(), 0);  // input reports only
    }
  }
}

TEST_F(WineHidTest, WholeUpdateFromB1LeavesTheImageInFlash) {
  makeWindow();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(20)));
  EXPECT_EQ(label1(), kVersionLine);
  EXPECT_EQ(form->windowTitle().toStdString(), kTitle);

  // How long an update takes through wine's stack, for docs/windows.md.
  QElapsedTimer took;
  took.start();
  ASSERT_TRUE(updateSucceeds());
  std::printf("the update through wine's HID stack took %.1f s\n", took.elapsed() / 1000.0);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(askHost("state"), "01");
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(WineHidTest, NodeRemovedWhileStreamingStopsTheUpdateAndServedAgainItUpdates) {
  makeWindow();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(20)));
  ASSERT_EQ(askHost("vanish-after 3000"), "ok");  // in the middle of the image

  B1->click();
  ASSERT_TRUE(runUntil([&] { return logged(kDetachLine) > 0; }, std::chrono::seconds(60)));
  EXPECT_FALSE(timerActive(TimerId::Timer2));
  EXPECT_FALSE(timerActive(TimerId::Timer3));
  EXPECT_TRUE(timerActive(TimerId::Timer1));
  EXPECT_EQ(form->findChild<QProgressBar*>("Pr1")->value(), 0);
  EXPECT_EQ(logged(kSuccessLine), 0);
  EXPECT_EQ(askHost("state"), "88");

  ASSERT_EQ(askHost("replug"), "ok");
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled() && label1() == kReloadLine; },
                       std::chrono::seconds(30)))
      << label1();
  EXPECT_GE(logged(kAttachLine), 2);  // the update's own line, then the new attachment

  ASSERT_TRUE(updateSucceeds());
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(askHost("state"), "01");
}

TEST_F(WineHidTest, InputReportReachesTheReaderAndMakesTheWindowForgetTheDevice) {
  // The back end's own reader first.
  {
    HidOpenResult ours;
    for (const auto& info : present) {
      if (info.VendorID == kVendor && info.ProductID == kProduct) ours = backend.open(info);
    }
    ASSERT_TRUE(ours.device) << ours.error;
    std::atomic<int> size = -2;
    Bytes report(64);
    std::thread reader([&] { size = ours.device->readInput(report); });
    Sleep(200);  // the read is pending
    EXPECT_EQ(askHost("input 05 06 07 08 09 0a 0b 0c"), "ok");
    for (int i = 0; i < 200 && size == -2; ++i) Sleep(25);
    ours.device->cancelInput();  // ends a read that never came back
    reader.join();
    ASSERT_EQ(size, 9);
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 9), (Bytes{0, 5, 6, 7, 8, 9, 10, 11, 12}));
  }

  makeWindow();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(20)));
  EXPECT_EQ(askHost("input 01 02 03 04 05 06 07 08"), "ok");
  EXPECT_TRUE(runUntil([&] { return label1() == kConnectPrompt; }, std::chrono::seconds(10)))
      << label1();
}

// The device stops answering in the middle of a feature transfer and
// answers it only after 9 s: the transfer fails after 5 s, as on Linux,
// where the kernel ends it then; while the device still holds it, the next
// one fails at once; once it has answered, it answers again.
TEST_F(WineHidTest, ATransferTheDeviceHoldsPastFiveSecondsFailsThenAndTheDeviceAnswersLater) {
  HidOpenResult ours;
  for (const auto& info : present) {
    if (info.VendorID == kVendor && info.ProductID == kProduct) ours = backend.open(info);
  }
  ASSERT_TRUE(ours.device) << ours.error;
  using Clock = std::chrono::steady_clock;
  const auto msSince = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  Bytes command(25), answer(25);
  command[24] = 0x2D;  // the battery reading
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "GetFeature held" : "SetFeature held");
    if (reading) {
      ASSERT_TRUE(ours.device->SetFeature(command));
    }
    ASSERT_EQ(askHost("hold 9000"), "ok");
    const auto start = Clock::now();
    EXPECT_FALSE(reading ? ours.device->GetFeature(answer) : ours.device->SetFeature(command));
    const auto failedAfter = msSince(start);
    EXPECT_GE(failedAfter, 4900);
    EXPECT_LT(failedAfter, 7000);

    const auto next = Clock::now();
    EXPECT_FALSE(ours.device->SetFeature(command));
    EXPECT_LT(msSince(next), 1000) << "the device still holds the one before";

    Sleep(static_cast<DWORD>(std::max<long long>(0, 9500 - msSince(start))));
    ASSERT_TRUE(ours.device->SetFeature(command));
    ASSERT_TRUE(ours.device->GetFeature(answer));
    EXPECT_EQ(answer[1] << 8 | answer[2], std::stoi(askHost("battery")));
  }
}

// The same in the middle of an update, held for 15 s: the window does not
// wait it out. The block's exchange fails after one bound and runs its
// failure path (a failed send is sent again, failed reads are read again,
// then logged), the blocks after it fail at once, the update ends as failed
// and the poll runs again, all while the device still holds the transfer;
// no turn of the event loop takes much longer than the one bound. Once the
// device answers again, the poll finds it, and a new update succeeds.
TEST_F(WineHidTest, ATransferHeldInTheMiddleOfAnUpdateEndsItAsFailedWhileTheWindowGoesOn) {
  makeWindow();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(20)));
  QProgressBar* Pr1 = form->findChild<QProgressBar*>("Pr1");

  using Clock = std::chrono::steady_clock;
  Clock::time_point lastTurn = Clock::now();
  Clock::duration longestTurn{};
  QTimer turns;
  turns.setInterval(20);
  QObject::connect(&turns, &QTimer::timeout, [&] {
    longestTurn = std::max(longestTurn, Clock::now() - lastTurn);
    lastTurn = Clock::now();
  });

  B1->click();
  ASSERT_TRUE(runUntil([&] { return Pr1->value() > 0; }, std::chrono::seconds(20)));
  ASSERT_EQ(askHost("hold 15000"), "ok");
  const auto held = Clock::now();
  lastTurn = held;
  turns.start();
  ASSERT_TRUE(runUntil([&] { return timerActive(TimerId::Timer1); }, std::chrono::seconds(60)));
  const auto ended = Clock::now() - held;
  turns.stop();
  EXPECT_LT(ended, std::chrono::seconds(12)) << "the update waited for the device";
  EXPECT_LT(longestTurn, std::chrono::milliseconds(6500));
  EXPECT_GE(logged("Сбой чтения"), 1);
  EXPECT_GE(logged("Ошибка протокола 68"), 1);
  EXPECT_EQ(logged(kFailureLine), 1);
  EXPECT_EQ(logged(kSuccessLine), 0);

  ASSERT_TRUE(runUntil([&] { return B1->isEnabled() && label1() == kReloadLine; },
                       std::chrono::seconds(40)))
      << label1();
  ASSERT_TRUE(updateSucceeds());
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(askHost("state"), "01");
}

// The loop's turns, seen by a 20 ms timer: the longest gap between two of
// its ticks, the longest after the first that took a whole bound, and the
// time the loop was blocked beyond the ticks.
class LoopWatch {
 public:
  using Clock = std::chrono::steady_clock;
  LoopWatch() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto gap = Clock::now() - last_;
      last_ = Clock::now();
      longest = std::max(longest, gap);
      if (bounded) longestAfterBound = std::max(longestAfterBound, gap);
      bounded = bounded || gap >= std::chrono::milliseconds(4500);
      if (gap > std::chrono::milliseconds(20)) blocked += gap - std::chrono::milliseconds(20);
    });
  }
  void start() {
    last_ = started_ = Clock::now();
    timer_.start();
  }
  void stop() {
    timer_.stop();
    watched = Clock::now() - started_;
  }
  std::string summary() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto ticks = std::max<long long>(1, duration_cast<milliseconds>(watched).count() / 500);
    return "longest turn " + std::to_string(duration_cast<milliseconds>(longest).count()) +
           " ms, after the first bound " +
           std::to_string(duration_cast<milliseconds>(longestAfterBound).count()) +
           " ms; blocked per poll tick " +
           std::to_string(duration_cast<milliseconds>(blocked).count() / ticks) + " ms over " +
           std::to_string(ticks) + " ticks";
  }

  Clock::duration longest{}, longestAfterBound{}, blocked{}, watched{};
  bool bounded = false;

 private:
  QTimer timer_;
  Clock::time_point last_, started_;
};

// A device that stays on the bus and completes nothing for 11 s, idle and
// then in the middle of an update: every transfer is held 6 s (past the
// 5 s bound, as on Windows, where the transfer of a hung device does not
// end by itself, while wine ignores the cancel) and then fails. The window
// waits out one bound, then at most the short one at a time; the update
// ends as failed; once the device answers, the next poll shows it and an
// update succeeds.
TEST_F(WineHidTest, AHungDeviceNeverHoldsTheWindowLongIdleOrInTheMiddleOfAnUpdate) {
  makeWindow();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(20)));
  QProgressBar* Pr1 = form->findChild<QProgressBar*>("Pr1");
  for (const bool midUpdate : {false, true}) {
    SCOPED_TRACE(midUpdate ? "in the middle of an update" : "idle");
    if (midUpdate) {
      B1->click();
      ASSERT_TRUE(runUntil([&] { return Pr1->value() > 0; }, std::chrono::seconds(20)));
    }
    LoopWatch loop;
    ASSERT_EQ(askHost("hang 11000 6000"), "ok");
    loop.start();
    // The last transfer held ends 6 s after the hang at the latest.
    runUntil([] { return false; }, std::chrono::seconds(17));
    loop.stop();
    std::printf("[ hung ] %s: %s\n", midUpdate ? "mid-update" : "idle", loop.summary().c_str());
    EXPECT_TRUE(loop.bounded);
    EXPECT_LT(loop.longest, std::chrono::milliseconds(5500));
    EXPECT_LT(loop.longestAfterBound, std::chrono::milliseconds(1500));
    EXPECT_TRUE(timerActive(TimerId::Timer1));
    if (midUpdate) {
      EXPECT_EQ(logged(kFailureLine), 1);
      EXPECT_EQ(logged(kSuccessLine), 0);
    }
    const std::string shown = midUpdate ? kReloadLine : kVersionLine;
    ASSERT_TRUE(
        runUntil([&] { return B1->isEnabled() && label1() == shown; }, std::chrono::seconds(2)))
        << label1();
  }
  ASSERT_TRUE(updateSucceeds());
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(askHost("state"), "01");
}

// Every transfer whose wait runs out is cancelled once, through the
// back end's canceller (wine ignores the cancel itself, so the count is
// what shows it): the first after 5 s, the next after 250 ms; one
// that fails at once while the system holds the one before starts nothing
// and cancels nothing, and closing the device cancels nothing more.
std::atomic<int> cancels = 0;

TEST_F(WineHidTest, EveryTransferPastItsBoundIsCancelledOnce) {
  windows_hid::WindowsHidBackend counting(windows_hid::systemInterfaceOpener(), [](void* handle) {
    ++cancels;
    return windows_hid::systemIoCanceller()(handle);
  });
  HidOpenResult ours;
  for (const auto& info : present) {
    if (info.VendorID == kVendor && info.ProductID == kProduct) ours = counting.open(info);
  }
  ASSERT_TRUE(ours.device) << ours.error;
  using Clock = std::chrono::steady_clock;
  Bytes command(25);
  command[24] = 0x2D;
  ASSERT_EQ(askHost("hang 7000 6000"), "ok");  // two transfers held in turn
  const auto start = Clock::now();
  int ranOut = 0, atOnce = 0;
  std::vector<long long> waits;
  while (Clock::now() - start < std::chrono::seconds(14)) {
    const auto before = Clock::now();
    EXPECT_FALSE(ours.device->SetFeature(command) &&
                 Clock::now() - start < std::chrono::seconds(3));
    const auto took = Clock::now() - before;
    if (took >= std::chrono::milliseconds(240)) {
      ++ranOut;
      waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    } else if (took < std::chrono::milliseconds(200)) {
      ++atOnce;
    }
    Sleep(50);
  }
  ASSERT_GE(waits.size(), 2u);
  EXPECT_GE(waits[0], 4900);
  EXPECT_LT(waits[1], 1000);
  EXPECT_GT(atOnce, 0);
  EXPECT_EQ(cancels, ranOut);
  ours.device.reset();
  EXPECT_EQ(cancels, ranOut);
  std::printf(
      "[ hung ] %d transfers ran out their bound (%s ms), %d failed at once, %d cancels\n", ranOut,
      [&] {
        std::string text;
        for (const long long w : waits) text += (text.empty() ? "" : " ") + std::to_string(w);
        return text;
      }()
          .c_str(),
      atOnce, cancels.load());
}

// The device goes and is served again under the same node while the window
// waits for the host, so that wine lists the interface under the same path
// before the window has scanned: the window drops the dead handle at its
// first failed transfer and opens the interface anew, without a re-plug.
TEST_F(WineHidTest, ADeviceServedAgainUnderItsPathIsOpenedAnew) {
  makeWindow();
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(20)));
  ASSERT_EQ(askHost("replug-same"), "ok");
  // The poll meets the dead handle, or the broadcasts come apart.
  const auto log = [&] {
    std::string lines;
    for (int i = 0; i < LB->count(); ++i) lines += LB->item(i)->text().toStdString() + "\n";
    for (const auto& info : backend.listInterfaces()) lines += "listed " + info.path + "\n";
    return lines;
  };
  ASSERT_TRUE(runUntil([&] { return logged(kAttachLine) >= 2; }, std::chrono::seconds(10)))
      << log();
  EXPECT_EQ(logged(kDetachLine), 1);
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled() && label1() == kVersionLine; },
                       std::chrono::seconds(10)))
      << label1();
  ASSERT_TRUE(updateSucceeds()) << log();
  EXPECT_TRUE(flashHoldsImage());
}

// Windows refuses to open the device (another program holds it
// exclusively, a policy): the window says so, as on Linux, and waits.
TEST_F(WineHidTest, ADeviceTheSystemRefusesToOpenIsToldAsNoAccess) {
  windows_hid::WindowsHidBackend refusing([](const std::wstring&, unsigned long& error) -> void* {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  });
  std::unique_ptr<QtUiDispatcher> ui;
  // The window goes before the back end and the dispatcher it uses.
  struct WindowFirst {
    std::unique_ptr<TMForm>& form;
    ~WindowFirst() { form.reset(); }
  } windowFirst{form};
  form = std::make_unique<TMForm>(TMForm::Dependencies{
      .box = box,
      .wait = wait,
      .parts = {
          .makeHidStack =
              [&](HidNotifications& events, QObject* context, record::Recorder*) {
                ui = std::make_unique<QtUiDispatcher>(context);
                auto controller = std::make_unique<HidController>(refusing, events, *ui);
                controller->requestStartupScan();
                return std::unique_ptr<HidDeviceController>(std::move(controller));
              },
          .firmware = BuildFirmware(),
          .timerResolution = systemTimerResolution(),
          .endQelvar = [] {},
      },
  });
  LB = form->findChild<QListWidget*>("LB");
  Label1 = form->findChild<QLabel*>("Label1");
  ASSERT_TRUE(runUntil([&] { return logged(kNoAccessLine) > 0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(runUntil([&] { return label1() == kConnectPrompt; }, std::chrono::seconds(10)));
  EXPECT_EQ(logged(kNoAccessLine), 1);
  EXPECT_EQ(logged(kAttachLine), 0);
}

}  // namespace
}  // namespace zk::test

// On Qt's Windows platform, which gives the window a native one that sees
// the broadcast (wine hands the program no QT_* variable).
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "windows");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
