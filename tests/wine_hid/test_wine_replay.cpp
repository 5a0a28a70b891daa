// A record of the demo (tests/records/) replayed (strictly, or leniently
// as the host was told) through the
// Windows build under wine: wine_hid_host --replay=FILE serves the record's
// device on its FUSE hidraw node, and the window runs on the system's
// controller (SetupAPI, hid.dll, wine's HID stack). The update is clicked
// where the record's next send is the update's first; the replay must end
// without a difference, with the outcome the record's maker logged.
#include <gtest/gtest.h>

#include <windows.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "host_control.h"
#include "platform/qt/qt_hid.h"
#include "platform/windows/windows_hid_backend.h"
#include "protocol/services.h"
#include "test_images.h"
#include "ui/main_form.h"
#include "update/firmware_image.h"

namespace zk::test {
namespace {

const std::string kAttached = "Квелон ЗК-19 подключен";

// The log lines the record's maker kept, and the window's, without the
// attach lines: the system lists another device besides the record's,
// whose arrival may announce the device a second time.
// Where the replay stands. The program asks often; under wine a rename
// into the control folder now and then fails while the host reads it: it
// is asked again.
std::string replayState() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      if (auto reply = askWineHidHost("replay")) return *reply;
    } catch (const std::exception&) {
      Sleep(10);
    }
  }
  return "no reply";
}

std::vector<std::string> outcome(std::vector<std::string> lines) {
  std::erase(lines, kAttached);
  return lines;
}

TEST(WineReplay, TheRecordReplaysStrictlyThroughTheWindowsBuild) {
  if (const char* why = std::getenv("ZK_WINE_HID_SKIP")) GTEST_SKIP() << why;
  const char* path = std::getenv("ZK_WINE_HID_REPLAY");
  if (!path) GTEST_SKIP() << "needs a record served by wine_hid_host --replay=FILE";
  std::vector<std::string> logged;
  std::string imageSha256;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("# log ", 0) == 0) logged.push_back(line.substr(6));
    if (line.rfind("image-sha256 ", 0) == 0) imageSha256 = line.substr(13);
  }
  ASSERT_FALSE(logged.empty()) << path;
  // The window carries the image the record was made with, whatever image
  // this build carries.
  const std::span<const std::uint8_t> image = ImageWithSha256(imageSha256);
  ASSERT_FALSE(image.empty()) << "no test image has SHA-256 " << imageSha256;

  // winebus finds the node in its own time after the wineserver starts.
  windows_hid::WindowsHidBackend backend;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool listed = false;
  while (!listed && std::chrono::steady_clock::now() < until) {
    for (const HidInterfaceInfo& info : backend.listInterfaces())
      listed = listed || (info.VendorID == kVendorId && info.ProductID == kProductId);
    if (!listed) Sleep(50);
  }
  ASSERT_TRUE(listed) << "the record's device was not listed within 30 s";

  FakeBox box;  // answered at once, as the records' maker answers them
  SleepWait wait;
  TMForm form({.box = box,
               .wait = wait,
               .parts = {
                   .makeHidStack = createSystemHidController,
                   .firmware = {image, BuildFirmware().version},
                   .timerResolution = systemTimerResolution(),
                   .endQelvar = [] {},
               }});
  form.show();
  auto* b1 = form.findChild<QPushButton*>("B1");
  auto* lb = form.findChild<QListWidget*>("LB");

  std::string state;
  QElapsedTimer clock;
  clock.start();
  int clicks = 0;
  while (clock.elapsed() < 120000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    state = replayState();
    if (state.find("finished=1") != std::string::npos) break;
    if (state.rfind("next-update=1", 0) == 0 && b1->isEnabled()) {
      b1->click();
      ++clicks;
    }
  }
  // The unplug that ends the replay reaches the window.
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 5);

  EXPECT_NE(state.find("finished=1"), std::string::npos) << state;
  EXPECT_NE(state.find("failed="), std::string::npos) << state;
  EXPECT_EQ(state.substr(state.find("failed=")), "failed=") << state;
  EXPECT_EQ(clicks, 1);
  std::vector<std::string> shown;
  for (int i = 0; i < lb->count(); ++i) shown.push_back(lb->item(i)->text().toStdString());
  const std::vector<std::string> expected = outcome(logged);
  const std::vector<std::string> got = outcome(shown);
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expected.size()), expected);
}

}  // namespace
}  // namespace zk::test
