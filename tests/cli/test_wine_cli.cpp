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

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> split;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    split.push_back(line);
  }
  return split;
}
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What waits in `pipe` now, appended to `text`.
void drain(HANDLE pipe, std::string& text) {
  DWORD waiting = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &n, nullptr) || n == 0) {
      return;
    }
    text.append(buffer, n);
  }
}

// The command line with its output and errors each through a pipe.
CliRun cli(const Strings& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = L"\"" + fs::path(ZK_CLI_UNDER_TEST).wstring() + L"\"";
  for (const std::string& arg : args) command += L" \"" + detail::wide(arg) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  CliRun run;
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &start, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started) {
    // Read as it comes, until the program has ended: wine may keep a
    // copy of a pipe's write end open after the program is gone, so its
    // end of file is not waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
      drain(outRead, run.out);
      drain(errRead, run.err);
    }
    if (ended) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      run.status = static_cast<int>(code);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

std::string askHost(const std::string& command) {
  return askWineHidHost(command).value_or("no reply");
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

  bool flashHoldsImage() {
    if (askHost("flash") != "ok") return false;
    std::ifstream in(fs::path(std::getenv("ZK_WINE_HID_CONTROL")) / "flash.bin", std::ios::binary);
    const std::vector<std::uint8_t> flash{std::istreambuf_iterator<char>(in), {}};
    const auto image = FirmwareImage();
    return flash.size() == image.size() && std::equal(flash.begin(), flash.end(), image.begin());
  }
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

}  // namespace
}  // namespace zk::test
