// The Windows build of the command line under wine, through wine's own HID
// stack (winebus on hidraw, hidclass, hid.dll, SetupAPI) with the device
// served by wine_hid_host: its test build run as a process, judged by what
// the host says of the device.
#include <gtest/gtest.h>

#include <windows.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_control.h"
#include "platform/device_lock.h"
#include "update/firmware_image.h"
#include "wine_cli_runner.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

std::string askHost(const std::string& command) {
  return askWineHidHost(command).value_or("no reply");
}

// The flash of the host's first device holds the image.
bool flashHoldsImageOfTheFirst() {
  if (askHost("flash") != "ok") return false;
  std::ifstream in(fs::path(std::getenv("ZK_WINE_HID_CONTROL")) / "flash.bin", std::ios::binary);
  const std::vector<std::uint8_t> flash{std::istreambuf_iterator<char>(in), {}};
  const auto image = FirmwareImage();
  return flash.size() == image.size() && std::equal(flash.begin(), flash.end(), image.begin());
}

class WineCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("ZK_WINE_HID_SKIP")) GTEST_SKIP() << why;
    if (!std::getenv("ZK_WINE_HID_CONTROL")) GTEST_SKIP() << "needs wine_hid_host";
    // winebus finds the node in its own time after the wineserver starts.
    for (int i = 0; i < 300; ++i) {
      listed = cli({"list", "--json"});
      if (listed.status == 0) break;
      Sleep(100);
    }
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto found = lines(listed.out);
    ASSERT_EQ(found.size(), 1u) << listed.out;
    device = QJsonDocument::fromJson(QByteArray::fromStdString(found[0])).object();
    ASSERT_FALSE(device.isEmpty()) << found[0];
  }

  bool flashHoldsImage() { return flashHoldsImageOfTheFirst(); }
  std::string serial() const { return device["serial"].toString().toStdString(); }
  std::string path() const { return device["path"].toString().toStdString(); }

  CliRun listed;
  QJsonObject device;
};

TEST_F(WineCli, ListsTheDeviceAndUpdatesItBySerialAndByPath) {
  EXPECT_EQ(device["firmware"].toString(), "complete");
  EXPECT_EQ(serial().size(), 24u);
  EXPECT_TRUE(device["write_bits"].toBool());
  EXPECT_GT(device["battery_mv"].toInt(), 0);

  const CliRun bySerial = cli({"update", "--device=" + serial()});
  EXPECT_EQ(bySerial.status, 0) << bySerial.err;
  const auto said = lines(bySerial.out);
  EXPECT_NE(std::find(said.begin(), said.end(), "Очистка успешно"), said.end()) << bySerial.out;
  EXPECT_NE(std::find(said.begin(), said.end(), "Прошивка успешно"), said.end()) << bySerial.out;
  EXPECT_FALSE(contains(bySerial.out, "blocks")) << "not a terminal: no progress lines";
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(askHost("state"), "01");

  const CliRun byPath = cli({"update", "--json", "--device", path()});
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  int progress = 0;
  for (const std::string& line : lines(byPath.out)) {
    QJsonParseError error{};
    const QJsonObject event =
        QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    progress += event["event"].toString() == "progress";
  }
  EXPECT_GT(progress, 0);
  EXPECT_TRUE(contains(
      byPath.out, "\"event\":\"outcome\",\"device\":\"" + serial() + "\",\"result\":\"updated\""))
      << byPath.out;
}

TEST_F(WineCli, RefusesBadInputInOneLineAndSendsNothing) {
  const std::string before = askHost("transfers");
  const struct {
    Strings args;
    int status;
    const char* says;
  } cases[] = {
      {{"update", "--device=" + serial(), "--all"}, 2, "exclude each other"},
      {{"update", "--device="}, 2, "names no device"},
      {{"flash"}, 2, "unknown command 'flash'"},
      {{"update", "--device=\\\\?\\hid#nothing"}, 3, "is not an attached ZK19 device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, c.status);
    ASSERT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(contains(run.err, c.says)) << run.err;
  }
  EXPECT_EQ(askHost("transfers"), before);
}

TEST_F(WineCli, WindowAndCommandLineRefuseEachOther) {
  {
    ChildProcess window(ZK_UPDATER_UNDER_TEST);
    ASSERT_TRUE(window.waitForLine("shown\t"));
    const CliRun refused = cli({"list"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(contains(refused.err, "the devices are in use by another copy")) << refused.err;
    window.closeStdin();
    EXPECT_EQ(window.exitCode(), 0);
  }
  // The command line's whole of the lock, as it takes it.
  const DeviceLock commandLine(DeviceLock::Kind::Exclusive);
  ASSERT_TRUE(commandLine.acquired());
  ChildProcess window(ZK_UPDATER_UNDER_TEST);
  const auto box = window.waitForLine("box\t");
  ASSERT_TRUE(box.has_value());
  EXPECT_TRUE(contains(*box, "\tУстройства заняты командной строкой")) << *box;
  EXPECT_EQ(window.exitCode(), 4);
}

// Swallows the Ctrl+C this test sends to the command line's console, which
// it joins to send it (under wine it has none of its own).
BOOL WINAPI swallowed(DWORD event) { return event == CTRL_C_EVENT; }

// An update that something meets on its way: each ends as the window's
// would, in the window's texts and with the device as the window leaves it.
TEST_F(WineCli, LowBatteryCtrlCAndAnUnplugEndAnUpdateAsTheWindowWould) {
  ASSERT_TRUE(SetConsoleCtrlHandler(swallowed, TRUE));
  const struct {
    const char* what;
    Strings host;  // told to the host before the update
    bool ctrlC;    // sent at the first progress event
    int status;
    const char* says;    // a log text of the update's
    const char* result;  // its outcome
    const char* state;   // the firmware state afterwards
  } cases[] = {
      {"a low battery, said and not refused",
       {"battery 3000"},
       false,
       0,
       "Зарядите батарею",
       "updated",
       "01"},
      {"Ctrl+C: stopped between transfers, updatable again",
       {"battery 3662"},
       true,
       1,
       "Очистка успешно",
       "interrupted",
       "88"},
      // Last: the device stays gone.
      {"unplugged mid-streaming", {"vanish-after 3000"}, false, 1, "Сбой прошивки", "failed", "88"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& command : c.host) ASSERT_NE(askHost(command), "no reply");
    bool sent = false;
    const auto meet = [&](DWORD process, const std::string& out) {
      if (!c.ctrlC || sent || !contains(out, "\"event\":\"progress\"")) return;
      FreeConsole();
      sent = AttachConsole(process) && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      FreeConsole();
    };
    const CliRun run = cli({"update", "--json"}, meet, CREATE_NEW_CONSOLE);
    EXPECT_EQ(sent, c.ctrlC);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(contains(run.out, std::string("\"text\":\"") + c.says + "\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "\"event\":\"outcome\",\"device\":\"" + serial() +
                                      "\",\"result\":\"" + c.result + "\""))
        << run.out;
    EXPECT_EQ(askHost("state"), c.state);
    if (c.ctrlC) {
      EXPECT_EQ(lines(run.err),
                Strings{"zk19-updater-cli: interrupted; not finished: " + serial()});
      EXPECT_FALSE(flashHoldsImage());
      const CliRun again = cli({"update"});
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_TRUE(flashHoldsImage());
    }
  }
}

// Run a second time with the host serving two devices
// (ZK_WINE_CLI_DEVICES=2, tests/cli/CMakeLists.txt).
TEST(WineCliSeveral, AllUpdatesEveryDeviceAndNoneChosenIsRefused) {
  const char* devices = std::getenv("ZK_WINE_CLI_DEVICES");
  if (!devices || std::string(devices) != "2" || std::getenv("ZK_WINE_HID_SKIP")) {
    GTEST_SKIP() << "needs two devices served by wine_hid_host --extra-devices=1";
  }
  CliRun listed;
  for (int i = 0; i < 300; ++i) {
    listed = cli({"list", "--json"});
    if (listed.status == 0 && lines(listed.out).size() == 2u) break;
    Sleep(100);
  }
  ASSERT_EQ(lines(listed.out).size(), 2u) << listed.out;
  std::vector<std::string> serials;
  for (const std::string& line : lines(listed.out)) {
    serials.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line))
                          .object()["serial"]
                          .toString()
                          .toStdString());
  }

  const CliRun unchosen = cli({"update"});
  EXPECT_EQ(unchosen.status, 2);
  EXPECT_TRUE(contains(unchosen.err, "2 devices are attached")) << unchosen.err;

  const CliRun all = cli({"update", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  const auto said = lines(all.out);
  for (const std::string& serial : serials) {
    EXPECT_NE(std::find(said.begin(), said.end(), serial + ": Прошивка успешно"), said.end())
        << all.out;
    EXPECT_NE(std::find(said.begin(), said.end(), serial + ": updated"), said.end()) << all.out;
  }
  EXPECT_TRUE(flashHoldsImageOfTheFirst());
}

}  // namespace
}  // namespace zk::test
