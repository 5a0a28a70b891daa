// The command line through the real stacks: its test build (it lists only
// the test's nodes) run as a process, on hidraw nodes this test serves
// through FUSE with a simulated device behind each, judged by what each
// device executed.
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_runner.h"
#include "device_contract.h"
#include "device_model/sim_device.h"
#include "fuse_hidraw_node.h"
#include "update/firmware_image.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The image's range is half-open, from kImageStart up to but not including kImageEnd, so this is
// the number of blocks in a full stream and also the total that the progress output must show.
constexpr int kBlocks = (contract::kImageEnd - contract::kImageStart) / contract::kBlockBytes;

// A served device and what it executed.
struct Bench {
  // The node is mounted on this device, so the device is declared before it: members are destroyed
  // in reverse order, and the node goes first.
  sim::SimDevice device;
  std::unique_ptr<FuseHidrawNode> node;
  // Command byte of each executed command in order, appended by the handler that plug() installs.
  // It grows over several runs unless a test clears it.
  std::vector<std::uint8_t> commands;
  std::vector<std::uint32_t> blocks;  // the addresses of executed blocks
  std::string serial;                 // as the window shows it

  std::string folder() const { return fs::path(node->path()).parent_path().string(); }
  // Covers everything since plug() or the last clearing, not just the latest run. After two
  // updates without clearing, the count for kErase is 2.
  std::size_t count(std::uint8_t command) {
    return node->withDevice([&](sim::SimDevice&) {
      return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
    });
  }
  // Compares the simulated flash itself with the built-in image, so success is not taken from what
  // the command printed. No first difference means that they are equal.
  bool holdsImage() {
    return node->withDevice([](sim::SimDevice& d) {
      return !sim::firstFlashDifference(d, FirmwareImage()).has_value();
    });
  }
  std::uint8_t firmwareState() {
    return node->withDevice([](sim::SimDevice& d) { return d.firmwareState(); });
  }
  // Blocks only at the image's addresses, each once, in order.
  bool streamedTheImageOnce() {
    return node->withDevice([&](sim::SimDevice&) {
      // A missing or repeated block already shows in the number. Two updates without clearing the
      // list would give 2 * kBlocks and fail here.
      if (blocks.size() != static_cast<std::size_t>(kBlocks)) return false;
      // With the number right, each position must hold its own address: entry 0 is kImageStart,
      // entry 2 is kImageStart + 2 * kBlockBytes. Two swapped blocks therefore fail as well.
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] != contract::kImageStart + i * contract::kBlockBytes) return false;
      }
      return true;
    });
  }
  // Zero means that none of these three commands was executed. The sum takes three separate looks
  // at the list, so the tests read it after the command has ended.
  std::size_t writes() {
    return count(contract::kWrite) + count(contract::kWriteBlock) + count(contract::kErase);
  }
};

// Matches a whole line, unlike contains(). Looking for "updated" does not find "<serial>:
// updated", so a match also shows that the line carries no device prefix.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives each test its own runtime folder and its own set of served devices. A test plugs devices
// first and then calls cli() or runner(), which pass on the devices plugged by then.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zk-cli-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime = dir;
  }
  void TearDown() override {
    // The nodes are taken down before the runtime folder is removed and while the fixture's other
    // members still exist.
    benches.clear();
    // With an error_code, remove_all reports a failure here instead of throwing, so a leftover
    // folder does not fail a test that has passed.
    std::error_code error;
    fs::remove_all(runtime, error);
  }

  // Serves a device; false where FUSE cannot be used here. `setUp` sets
  // the device up before it is plugged in.
  Bench* plug(const std::function<void(sim::SimDevice&)>& setUp = {}) {
    // The bench lives on the heap because the handler below and the test both keep its address.
    // When `benches` grows, only the owning pointers move, not the bench.
    auto bench = std::make_unique<Bench>();
    Bench& b = *bench;
    b.device.recording = false;
    b.device.setVersion("H1.05");
    for (std::size_t i = 0; i < b.device.serial.size(); ++i) {
      // The bench is not in `benches` yet, so the first device gets the bytes 0x10, 0x11, 0x12 and
      // so on, and the second 0x20, 0x21, 0x22. Tests tell devices apart by serial, so these must
      // differ.
      b.device.serial[i] = static_cast<std::uint8_t>(0x10 * (benches.size() + 1) + i);
    }
    // Runs after the defaults, so that a test can override them, and before the serial text is
    // taken and the node is mounted, so that both see the final values.
    if (setUp) setUp(b.device);
    b.serial = serialText(b.device.serial);
    // Installed after `setUp`, so a handler that `setUp` put in onExecuted would be replaced. Use
    // beforeTransfer there, as the unplugging test does.
    b.device.onExecuted = [&b](const sim::SimDevice::Executed& done) {
      const std::uint8_t command = done.command[contract::kCommandByte];
      b.commands.push_back(command);
      if (command == contract::kWriteBlock) {
        // The block's address comes as three bytes, highest first: 0x01, 0x20, 0x40 give 0x012040.
        b.blocks.push_back(static_cast<std::uint32_t>(done.command[contract::kH1]) << 16 |
                           static_cast<std::uint32_t>(done.command[contract::kH2]) << 8 |
                           done.command[contract::kH3]);
      }
    };
    // On failure the reason is left in whyNot for the test's skip message, and the bench is
    // dropped without entering `benches`.
    b.node = FuseHidrawNode::mount(b.device, {}, whyNot);
    if (!b.node) return nullptr;
    benches.push_back(std::move(bench));
    return &b;
  }

  // Joins the folders with ':', the separator at which the test back end splits them: two devices
  // give "<first>:<second>". Without devices the value is empty and the back end lists nothing.
  CliRunner runner() const {
    std::string folders;
    for (const auto& b : benches) folders += (folders.empty() ? "" : ":") + b->folder();
    return CliRunner(ZK_CLI_UNDER_TEST,
                     {{"ZK_CLI_TEST_NODES", folders}, {"XDG_RUNTIME_DIR", runtime}});
  }
  CliRun cli(const Strings& args) const { return runner().run(args); }

  std::string runtime;
  std::string whyNot;
  // In order of plugging. The number of entries also decides the next device's serial, so entries
  // are not to be removed while a test still plugs devices.
  std::vector<std::unique_ptr<Bench>> benches;
};

TEST_F(CliTest, ListsEveryDeviceAsTheWindowShowsItAndSendsNoWrite) {
  Bench* plain = plug();
  // Only the first plug() may skip the test. Once one node could be mounted, a failure of a later
  // one is a real failure and is asserted.
  if (!plain) GTEST_SKIP() << whyNot;
  Bench* low = plug([](sim::SimDevice& d) { d.battery = 3000; });  // 3277 mV
  Bench* bare = plug([](sim::SimDevice& d) {
    d.writeBits = false;
    // Written straight into the simulated EEPROM before the device is served, so it looks like one
    // left over from an unfinished update from the first poll on.
    d.eeprom[contract::kFirmwareStateAddress] = contract::kFirmwareIncomplete;
  });
  ASSERT_TRUE(low && bare);

  const CliRun text = cli({"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(text.outLines().size(), 3u) << text.out;
  for (Bench* b : {plain, low, bare}) {
    EXPECT_TRUE(contains(text.out, b->node->path() + "\t" + b->serial + "\t")) << text.out;
  }
  EXPECT_TRUE(contains(text.out, "\tТекущая версия прошивки H1.05\t4000 mV\twrite bits set"));
  EXPECT_TRUE(contains(text.out, "\tПерезагрузите прошивку H1.05\t"));
  EXPECT_TRUE(contains(text.out, "\twrite bits not set"));

  const CliRun json = cli({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // Keyed by serial because the order of the printed lines is not part of what is tested. The size
  // check below must come before the lookups, as operator[] would add an empty object for a
  // missing serial.
  std::map<std::string, QJsonObject> bySerial;
  for (const std::string& line : json.outLines()) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    bySerial[doc.object()["serial"].toString().toStdString()] = doc.object();
  }
  ASSERT_EQ(bySerial.size(), 3u);
  const QJsonObject& p = bySerial[plain->serial];
  EXPECT_EQ(p["path"].toString().toStdString(), plain->node->path());
  EXPECT_EQ(p["firmware"].toString(), "complete");
  EXPECT_EQ(p["version"].toString(), "H1.05");
  EXPECT_EQ(p["battery_mv"].toInt(), 4000);
  EXPECT_TRUE(p["write_bits"].toBool());
  EXPECT_LT(bySerial[low->serial]["battery_mv"].toInt(), 3600);
  EXPECT_FALSE(bySerial[bare->serial]["write_bits"].toBool());
  EXPECT_EQ(bySerial[bare->serial]["firmware"].toString(), "incomplete");

  for (Bench* b : {plain, low, bare}) EXPECT_EQ(b->writes(), 0u);
}

TEST_F(CliTest, UpdatesTheOneAttachedDeviceWithTheWindowsTexts) {
  // The low battery is there to show that it brings a warning and no refusal: the same run must
  // still end with the full image.
  Bench* b = plug([](sim::SimDevice& d) { d.battery = 3000; });
  if (!b) GTEST_SKIP() << whyNot;
  const CliRun run = cli({"update"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = run.outLines();
  // One device: no prefix; its low battery said at the click, not refused.
  EXPECT_TRUE(has(lines, "Квелон ЗК-19 подключен")) << run.out;
  EXPECT_TRUE(has(lines, "Зарядите батарею")) << run.out;
  EXPECT_TRUE(has(lines, "Очистка успешно")) << run.out;
  EXPECT_TRUE(has(lines, "Прошивка успешно")) << run.out;
  EXPECT_TRUE(has(lines, "updated")) << run.out;
  // Not a terminal: no progress lines, no cursor movement.
  EXPECT_FALSE(contains(run.out, "blocks")) << run.out;
  // An escape character starts each terminal control sequence, so its absence rules out colours as
  // well as cursor movement.
  EXPECT_FALSE(contains(run.out, "\x1b"));
  EXPECT_TRUE(b->holdsImage());
  EXPECT_TRUE(b->streamedTheImageOnce());
  EXPECT_EQ(b->firmwareState(), contract::kFirmwareComplete);
  EXPECT_EQ(b->count(contract::kErase), 1u);
}

TEST_F(CliTest, ChoosesByPathOrSerialAndAllUpdatesEachWithItsOwnCommands) {
  Bench* first = plug();
  if (!first) GTEST_SKIP() << whyNot;
  Bench* second = plug();
  Bench* third = plug();
  ASSERT_TRUE(second && third);

  // Serial numbers in either case.
  std::string lower = second->serial;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // This run gives the value as a separate argument and the next one after '=', so both forms of
  // --device are covered.
  const CliRun bySerial = cli({"update", "--device", lower});
  EXPECT_EQ(bySerial.status, 0) << bySerial.err;
  EXPECT_TRUE(second->holdsImage());
  EXPECT_EQ(first->writes() + third->writes(), 0u);

  const CliRun byPath = cli({"update", "--device=" + third->node->path()});
  EXPECT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_EQ(first->writes(), 0u);
  EXPECT_EQ(third->count(contract::kErase), 1u);
  EXPECT_EQ(second->count(contract::kErase), 1u);  // only the first run's

  // Two of the devices have been updated above. Without clearing, their erase count after the next
  // run would be 2 and their block lists twice as long, and the checks below would fail.
  for (const auto& b : benches) {
    b->node->withDevice([&](sim::SimDevice&) {
      b->commands.clear();
      b->blocks.clear();
    });
  }
  const CliRun all = cli({"update", "--all"});
  EXPECT_EQ(all.status, 0) << all.err << all.out;
  for (Bench* b : {first, second, third}) {
    EXPECT_TRUE(b->holdsImage());
    EXPECT_EQ(b->firmwareState(), contract::kFirmwareComplete);
    EXPECT_EQ(b->count(contract::kErase), 1u);
    EXPECT_TRUE(b->streamedTheImageOnce()) << b->serial << ": " << b->blocks.size() << " blocks";
    // Several: each line names its device.
    EXPECT_TRUE(has(all.outLines(), b->serial + ": Прошивка успешно")) << all.out;
    EXPECT_TRUE(has(all.outLines(), b->serial + ": updated")) << all.out;
  }
}

TEST_F(CliTest, RefusesBadInputInOneLineAndSendsNothing) {
  Bench* first = plug();
  if (!first) GTEST_SKIP() << whyNot;
  Bench* second = plug();
  ASSERT_TRUE(second);
  // Each row holds the arguments, the exit status and a part of the first error line. Status 2
  // stands for a command that cannot be carried out as given, 3 for a device that is not there.
  // The rows that get as far as looking for devices stand last, so that their requests do not
  // upset the check for none in the rows before them.
  const struct {
    Strings args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "a command is needed"},
      {{"upgrade"}, 2, "unknown command 'upgrade'"},
      {{"update", "--force"}, 2, "unknown option '--force'"},
      {{"list", "--all"}, 2, "unknown option '--all'"},
      {{"update", "--device="}, 2, "names no device"},
      {{"update", "--device"}, 2, "needs a value"},
      {{"update", "--device=" + first->serial, "--all"}, 2, "exclude each other"},
      {{"update", "--record-serial"}, 2, "needs --record"},
      {{"update", "--record=/nonexistent/folder"}, 2, "is not a folder"},
      {{"update", "--device=/dev/null"}, 3, "is not an attached ZK19 device"},
      {{"update", "--device=0123456789ABCDEF01234567"}, 3, "no attached device has the serial"},
      {{"update"}, 2, "2 devices are attached"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += " " + arg;
    SCOPED_TRACE(name);
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Must be an ASSERT: the lines below index the first error line, which does not exist if
    // nothing was printed.
    ASSERT_FALSE(run.errLines().empty());
    EXPECT_TRUE(contains(run.errLines()[0], c.says)) << run.err;
    EXPECT_EQ(run.errLines()[0].rfind("zk19-updater-cli: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    if (c.status == 2 && c.args.size() != 1) {
      // Refused before any device was asked anything (but for the two
      // devices to choose from, which were listed).
      EXPECT_EQ(first->node->ioctls(HIDIOCSFEATURE(25)), 0);
    }
  }
  EXPECT_EQ(first->writes() + second->writes(), 0u);
}

TEST_F(CliTest, WithoutDevicesListAndUpdateExitThree) {
  // No device is plugged, so this test needs no FUSE and has no skip. Asking for all devices is no
  // success when there are none.
  for (const Strings& args : {Strings{"list"}, Strings{"update"}, Strings{"update", "--all"}}) {
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "zk19-updater-cli: no ZK19 device is attached\n");
  }
}

TEST_F(CliTest, ADeviceUnpluggedMidUpdateFailsAloneAndTheOthersFinish) {
  Bench* stays = plug();
  if (!stays) GTEST_SKIP() << whyNot;
  Bench* goes = plug([](sim::SimDevice& d) {
    // Gone in the middle of the streaming: after some 2000 blocks' worth of
    // transfers.
    int blocksSeen = 0;
    // The counter is captured by value in a mutable lambda because the local variable is gone when
    // the transfers run. `d` may be a reference, since the device lives on in its bench.
    d.beforeTransfer = [&d, blocksSeen](sim::TransferKind kind, std::uint8_t command) mutable {
      // The counter comes last in the condition, so only block sends advance it. The handler runs
      // before the transfer: 1999 block sends have passed when the device vanishes at the 2000th.
      if (kind == sim::TransferKind::Send && command == contract::kWriteBlock &&
          ++blocksSeen == 2000)
        d.unplug();
    };
  });
  ASSERT_TRUE(goes);
  const CliRun run = cli({"update", "--all"});
  // One failed device is enough for status 1, although the other one was updated completely.
  EXPECT_EQ(run.status, 1) << run.out;
  const auto lines = run.outLines();
  // The window's texts: the failed transfers, then the failure.
  EXPECT_TRUE(has(lines, goes->serial + ": Сбой прошивки")) << run.out;
  EXPECT_TRUE(has(lines, goes->serial + ": failed")) << run.out;
  EXPECT_TRUE(has(lines, stays->serial + ": Прошивка успешно")) << run.out;
  EXPECT_TRUE(stays->holdsImage());
  // Read from the simulated device's own memory, so it works after the unplugging. The mark set
  // before the erase is still there, which is how the device is recognised as needing a new
  // update.
  EXPECT_EQ(goes->firmwareState(), contract::kFirmwareIncomplete);
}

TEST_F(CliTest, ADeviceWithoutWriteBitsIsNotErasedAndFails) {
  Bench* b = plug([](sim::SimDevice& d) { d.writeBits = false; });
  if (!b) GTEST_SKIP() << whyNot;
  const CliRun run = cli({"update", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "\"text\":\"Биты записи не установлены\"")) << run.out;
  EXPECT_TRUE(contains(
      run.out, "\"event\":\"outcome\",\"device\":\"" + b->serial + "\",\"result\":\"failed\""))
      << run.out;
  // The missing write bits must stop the update before its first write. The state below therefore
  // stays complete and the old firmware remains usable.
  EXPECT_EQ(b->writes(), 0u);
  EXPECT_EQ(b->firmwareState(), contract::kFirmwareComplete);
}

TEST_F(CliTest, ABoxIsPrintedAndAnsweredAsItsOkAndTheUpdateGoesOn) {
  // Exactly one block gets a wrong checksum. The count of boxes below must then be exactly 1, with
  // the block's failure not reported again.
  Bench* b = plug([](sim::SimDevice& d) { d.wrongNextChecksums(1); });
  if (!b) GTEST_SKIP() << whyNot;
  const CliRun run = cli({"update"});
  // One block not confirmed: its box, the rest streamed, and the device
  // left marked incomplete.
  EXPECT_EQ(run.status, 1) << run.out;
  const auto lines = run.outLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Сбой записи 1 ] OK"), 1) << run.out;
  EXPECT_TRUE(has(lines, "Сбой прошивки")) << run.out;
  EXPECT_TRUE(has(lines, "failed"));
  // The block that was not confirmed is in the list once like the others: it is not sent again,
  // and the stream does not stop at it.
  EXPECT_TRUE(b->streamedTheImageOnce());
  EXPECT_EQ(b->firmwareState(), contract::kFirmwareIncomplete);
}

TEST_F(CliTest, JsonLinesTellTheUpdatesEventsAtMostFourProgressASecond) {
  Bench* b = plug();
  if (!b) GTEST_SKIP() << whyNot;
  // The time is taken around the whole process, so it is longer than the streaming. That makes the
  // limit on progress lines more generous, never too strict.
  const auto started = std::chrono::steady_clock::now();
  const CliRun run = cli({"update", "--json"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> events;
  std::vector<int> blocks;
  std::vector<std::string> texts;
  for (const std::string& line : run.outLines()) {
    QJsonParseError error{};
    const QJsonObject event =
        QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_EQ(event["device"].toString().toStdString(), b->serial) << line;
    const std::string name = event["event"].toString().toStdString();
    // Repeats in a row are kept once: attached, progress, progress, outcome becomes attached,
    // progress, outcome. The list then shows the course of the update and not its length.
    if (events.empty() || events.back() != name) events.push_back(name);
    if (name == "progress") {
      blocks.push_back(event["blocks"].toInt());
      EXPECT_EQ(event["of"].toInt(), kBlocks);
    }
    if (name == "log") texts.push_back(event["text"].toString().toStdString());
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "attached");
  EXPECT_EQ(events.back(), "outcome");
  EXPECT_TRUE(contains(run.out, "\"result\":\"updated\""));
  EXPECT_NE(std::find(events.begin(), events.end(), "erased"), events.end());
  EXPECT_TRUE(has(texts, "Прошивка успешно"));
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
  EXPECT_EQ(blocks.back(), kBlocks);
  // Four a second, and two more for reports at the ends of the stream: a run of 10 seconds may
  // print at most 42.
  EXPECT_LE(blocks.size(), static_cast<std::size_t>(4 * seconds + 2));
}

TEST_F(CliTest, OnATerminalEachDeviceHasOneProgressLineRedrawnInPlace) {
  Bench* b = plug();
  if (!b) GTEST_SKIP() << whyNot;
  Bench* other = plug();
  ASSERT_TRUE(other);
  // With two devices there are two progress lines, so each redraw must go up by two (ESC[2F) and
  // then clear to the end of the screen (ESC[J). With another number of devices the sequence
  // looked for below would change.
  const CliRun run = runner().runOnTerminal({"update", "--all"});
  EXPECT_EQ(run.status, 0) << run.out;
  // Redrawn: the cursor goes back up over the progress lines.
  EXPECT_TRUE(contains(run.out, "\x1b[2F\x1b[J")) << run.out.substr(0, 2000);
  for (Bench* d : {b, other}) {
    EXPECT_TRUE(contains(run.out, d->serial + "  100%  " + std::to_string(kBlocks) + "/" +
                                      std::to_string(kBlocks) + " blocks  elapsed "))
        << run.out.substr(0, 2000);
    EXPECT_TRUE(contains(run.out, d->serial + ": updated"));
  }
  EXPECT_TRUE(contains(run.out, "left "));
}

TEST_F(CliTest, InterruptedItStopsBetweenTransfersAndTheDevicesStayUpdatable) {
  Bench* first = plug();
  if (!first) GTEST_SKIP() << whyNot;
  Bench* second = plug();
  ASSERT_TRUE(second);
  // The callback is given the output so far and can see the same progress event again, so the flag
  // keeps the interrupt to a single one.
  bool sent = false;
  const CliRun run =
      runner().run({"update", "--all", "--json"}, [&sent](pid_t pid, const std::string& out) {
        // Waiting for a progress event puts the interrupt inside the update. Sent earlier, it
        // could end the command before any device was changed, and the checks for an incomplete
        // state would fail.
        if (!sent && contains(out, "\"event\":\"progress\"")) {
          kill(pid, SIGINT);
          sent = true;
        }
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.status, 1) << run.err;
  ASSERT_EQ(run.errLines().size(), 1u) << run.err;
  EXPECT_EQ(run.errLines()[0].rfind("zk19-updater-cli: interrupted; not finished: ", 0), 0u);
  for (Bench* b : {first, second}) EXPECT_TRUE(contains(run.err, " " + b->serial)) << run.err;
  EXPECT_TRUE(contains(run.out, "\"result\":\"interrupted\"")) << run.out;
  for (Bench* b : {first, second}) {
    EXPECT_EQ(b->firmwareState(), contract::kFirmwareIncomplete);
    // Together with the incomplete mark this shows that the stream was really cut short, and that
    // the run had not just finished before the signal arrived.
    EXPECT_FALSE(b->holdsImage());
  }
  // Starts from the half-written flash that the interrupt left, without any repair by the test.
  const CliRun again = cli({"update", "--all"});
  EXPECT_EQ(again.status, 0) << again.out;
  for (Bench* b : {first, second}) EXPECT_TRUE(b->holdsImage());
}

TEST_F(CliTest, RecordsAreNamedByTheMaskedOrTheFullSerialNumber) {
  Bench* b = plug();
  if (!b) GTEST_SKIP() << whyNot;
  const fs::path records = fs::path(runtime) / "records";
  // The command does not create the folder for records. A path that is no folder is refused with
  // status 2, as the test of bad input shows.
  fs::create_directory(records);
  ASSERT_EQ(cli({"update", "--record", records.string()}).status, 0);
  // All but the last four characters become X: "AB12CD34" would give "XXXXCD34". The length stays
  // that of the full serial.
  const std::string masked =
      std::string(b->serial.size() - 4, 'X') + b->serial.substr(b->serial.size() - 4);
  ASSERT_TRUE(fs::exists(records / (masked + ".rec")));
  ASSERT_EQ(cli({"update", "--record=" + records.string(), "--record-serial"}).status, 0);
  ASSERT_TRUE(fs::exists(records / (b->serial + ".rec")));
  // One record for each run, under different names, and no other file left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 2);
  std::ifstream record(records / (masked + ".rec"));
  std::string header((std::istreambuf_iterator<char>(record)), {});
  EXPECT_TRUE(contains(header, "zk19-updater-cli")) << header.substr(0, 400);
  EXPECT_TRUE(contains(header, "serial masked"));
  // `header` holds the whole file, not only its beginning, so the full serial must not occur
  // anywhere in the masked record.
  EXPECT_FALSE(contains(header, b->serial));
}

// The records are made before any device is asked; where one cannot be
// made (here a folder with room for one file), the command is refused and
// the ones made before it are closed and removed.
TEST_F(CliTest, ARecordThatCannotBeMadeLeavesNoneOfTheOthers) {
  Bench* first = plug();
  if (!first) GTEST_SKIP() << whyNot;
  Bench* second = plug();
  ASSERT_NE(second, nullptr) << whyNot;
  const fs::path records = fs::path(runtime) / "records";
  fs::create_directory(records);
  // The test runs in a mount namespace of its own (fuse_test_main.cpp).
  ASSERT_EQ(::mount("none", records.c_str(), "tmpfs", 0, "nr_inodes=2,size=1m"), 0)
      << std::strerror(errno);
  // The folder itself takes one of the file system's two inodes. The first device's record can be
  // made and the second's cannot, so the failure comes when one record already exists.
  const CliRun run = cli({"update", "--all", "--record=" + records.string()});
  std::vector<std::string> left;
  // The folder has to be listed while the small file system is still mounted. After the unmount
  // the empty folder beneath it would show, and the check would pass whatever was left behind.
  for (const auto& entry : fs::directory_iterator(records)) left.push_back(entry.path().string());
  ::umount(records.c_str());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(contains(run.err, "--record: ")) << run.err;
  for (Bench* b : {first, second}) EXPECT_TRUE(b->blocks.empty());
}

// The window's test build (tests/app/updater_under_test.cpp) tells its
// boxes and its exit on its output.
TEST_F(CliTest, WindowAndCommandLineRefuseEachOtherAndTwoCommandLinesToo) {
  // Asserted before any window is started, since starting one outside such a namespace could end
  // processes of other tests.
  ASSERT_TRUE(inOwnPidNamespace()) << "the window's start-up would end other tests' processes";
  Bench* b = plug();
  if (!b) GTEST_SKIP() << whyNot;
  // The window gets the same runtime folder as the command line runs, so both sides work in one
  // place. Qt's offscreen platform lets it run without a display.
  const ChildProcess::Environment env = {{"XDG_RUNTIME_DIR", runtime},
                                         {"QT_QPA_PLATFORM", "offscreen"}};
  const std::string busy =
      "zk19-updater-cli: the devices are in use by another copy of the updater (the window or "
      "the command line)\n";
  {
    ChildProcess window(ZK_UPDATER_UNDER_TEST, {}, env);
    // The commands may start only when the window is up. Otherwise one of them could get the
    // devices first, and it would be the window that is refused.
    ASSERT_TRUE(window.waitForLine("shown\t"));
    for (const Strings& args : {Strings{"list"}, Strings{"update"}}) {
      const CliRun run = cli(args);
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.err, busy);
      EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(b->node->ioctls(HIDIOCSFEATURE(25)), 0);
    // Closing its input ends the window. Its exit is awaited here, so that the second half starts
    // with the devices free again.
    window.closeStdin();
    EXPECT_EQ(window.exitCode(), 0);
  }

  std::optional<std::string> windowSaid;
  int windowExit = -1;
  std::optional<CliRun> second;
  const CliRun first = runner().run({"update", "--json"}, [&](pid_t, const std::string& out) {
    // `second` also serves as the mark that this has been done: later calls return at once, so the
    // second command and the window are each started a single time, while the first update is
    // under way.
    if (second || !contains(out, "\"event\":\"progress\"")) return;
    second = cli({"list"});
    ChildProcess window(ZK_UPDATER_UNDER_TEST, {}, env);
    windowSaid = window.waitForLine("box\t");
    windowExit = window.exitCode();
  });
  EXPECT_EQ(first.status, 0) << first.err;
  // Also fails if the update never printed a progress event, in which case the callback did
  // nothing and there would be no result to read.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 4);
  EXPECT_EQ(second->err, busy);
  ASSERT_TRUE(windowSaid.has_value());
  EXPECT_EQ(*windowSaid, "box\terror\t" + fs::canonical(ZK_UPDATER_UNDER_TEST).string() +
                             "\tУстройства заняты командной строкой");
  EXPECT_EQ(windowExit, 4);
  // The two refused starts must not have disturbed the update that was running.
  EXPECT_TRUE(b->holdsImage());
}

}  // namespace
}  // namespace zk::test
