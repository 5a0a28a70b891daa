// The Linux back end on hidraw nodes served through FUSE by the test
// (fuse_hidraw_node.h): hidapi's feature transfers, the input reader and
// the descriptor path go through the kernel's open, ioctl, read and poll,
// with the simulated device at the far end. Only the list of interfaces
// is made up: the test names the node.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_contract.h"
#include "device_model/sim_device.h"
#include "fakes.h"
#include "fuse_hidraw_node.h"
#include "hid/hid_controller.h"
#include "platform/linux/linux_hid_backend.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "texts.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::linux_hid {
namespace {

namespace fs = std::filesystem;
using test::FuseHidrawNode;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kVendor = 0xFF4D;
constexpr std::uint16_t kProduct = 0xF522;

// One 63-byte vendor feature report without report ID.
const Bytes kFeature63 = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75,
                          0x08, 0x95, 0x3F, 0x09, 0x01, 0xB1, 0x02, 0xC0};

// The real back end; the interfaces it lists are the test's.
class ListedBackend final : public HidBackend {
 public:
  ListedBackend() : real_(std::make_unique<LinuxHidBackend>()) {}
  std::vector<HidInterfaceInfo> listInterfaces() override {
    std::lock_guard lock(mutex_);
    return listed_;
  }
  HidOpenResult open(const HidInterfaceInfo& info) override { return real_->open(info); }
  // Before anything is opened.
  void useBounds(TransferBounds bounds) {
    real_ = std::make_unique<LinuxHidBackend>("/sys", bounds);
  }
  void list(std::vector<HidInterfaceInfo> interfaces) {
    std::lock_guard lock(mutex_);
    listed_ = std::move(interfaces);
  }

 private:
  std::unique_ptr<LinuxHidBackend> real_;
  std::mutex mutex_;
  std::vector<HidInterfaceInfo> listed_;
};

// The core's notifications, each checked to run on the loop's thread; the
// input reports are kept.
class LoopThreadBinding final : public HidNotifications {
 public:
  explicit LoopThreadBinding(UpdaterCore& core) : core_(core.notifications()) {}
  bool HIDEnumerate(HidDevice& device, int index) override {
    check();
    return core_.HIDEnumerate(device, index);
  }
  void HIDArrival(HidDevice& device) override {
    check();
    core_.HIDArrival(device);
  }
  void HIDRemoval(HidDevice& device) override {
    check();
    core_.HIDRemoval(device);
  }
  void HIDDeviceChange() override {
    check();
    core_.HIDDeviceChange();
  }
  CreateErrorAction HIDDeviceCreateError(const HidDeviceInfo& info) override {
    check();
    return core_.HIDDeviceCreateError(info);
  }
  void HIDDeviceData(HidDevice& device, std::uint8_t reportId,
                     std::span<const std::uint8_t> data) override {
    check();
    Bytes report{reportId};
    report.insert(report.end(), data.begin(), data.end());
    reports.push_back(report);
    core_.HIDDeviceData(device, reportId, data);
  }

  const std::thread::id loop = std::this_thread::get_id();
  int offTheLoop = 0;
  std::vector<Bytes> reports;  // report ID first

 private:
  void check() { offTheLoop += std::this_thread::get_id() != loop; }
  HidNotifications& core_;
};

// The core as the program wires it, on the back end and a node; the test's
// thread is the loop.
class FuseNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.setController(controller);
    device.recording = false;  // a whole update would keep every transfer
  }

  // Serves the node; false (with whyNot) where FUSE cannot be used here.
  bool serve(FuseHidrawNode::Options options = {}) {
    node = FuseHidrawNode::mount(device, std::move(options), whyNot);
    if (!node) return false;
    // The system's hot-plug event: the node is no longer listed, and the
    // loop scans.
    node->onRemoved = [this] {
      backend.list({});
      ui.post([this] { controller.scan(); });
    };
    return true;
  }
  // The present node, as a scan would list it.
  void listNode(std::uint16_t product = kProduct) {
    backend.list({{"id:" + node->path(), node->path(), kVendor, product}});
  }

  // One turn of the loop: posted tasks, then the running timer.
  void turn() {
    ui.drain();
    if (window.timerEnabled(TimerId::Timer2)) {
      core.Timer2Timer();
    } else if (window.timerEnabled(TimerId::Timer3)) {
      core.Timer3Timer();
    } else if (window.timerEnabled(TimerId::Timer1)) {
      core.Timer1Timer();
    }
  }
  // Lists the node, scans and polls until B1 is armed.
  bool attach(bool startup) {
    listNode();
    if (startup) {
      controller.requestStartupScan();
    } else {
      ui.post([this] { controller.scan(); });
    }
    for (int i = 0; i < 4 && !window.B1; ++i) turn();
    return window.B1;
  }
  bool updating() const {
    return window.timerEnabled(TimerId::Timer2) || window.timerEnabled(TimerId::Timer3);
  }
  // Clicks B1 and turns the loop until the update's timers stop.
  void update() {
    core.B1Click();
    for (int i = 0; i < 200 && updating(); ++i) turn();
  }
  bool logged(const std::string& line) const {
    return std::find(window.LB.begin(), window.LB.end(), line) != window.LB.end();
  }
  bool flashHoldsImage() {
    return node->withDevice([](sim::SimDevice& d) {
      return !sim::firstFlashDifference(d, FirmwareImage()).has_value();
    });
  }
  std::uint8_t firmwareState() {
    return node->withDevice([](sim::SimDevice& d) { return d.firmwareState(); });
  }

  // Declared first, destroyed last: the node outlives every handle on it.
  sim::SimDevice device;
  std::unique_ptr<FuseHidrawNode> node;
  std::string whyNot;
  ListedBackend backend;
  test::FakeWindow window;
  test::FakeBox box;
  test::FakeWait wait;
  UpdaterCore core{window, box, wait, {FirmwareImage(), "H1.06"}};
  LoopThreadBinding events{core};
  sim::ManualDispatcher ui;
  HidController controller{backend, events, ui};
};

TEST_F(FuseNodeTest, WholeUpdateThroughTheNodeLeavesTheImageInFlash) {
  if (!serve()) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(attach(true));
  ASSERT_EQ(controller.deviceCount(), 1u);
  EXPECT_EQ(controller.device(0).FeatureReportByteLength(), 25);
  EXPECT_EQ(node->ioctls(HIDIOCGRDESC), 1);  // the length came from the node

  update();
  EXPECT_TRUE(logged("Прошивка успешно"));
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(firmwareState(), 1);
  EXPECT_GE(node->ioctls(HIDIOCSFEATURE(25)), 6656);
  EXPECT_TRUE(box.shown.empty());
  EXPECT_EQ(events.offTheLoop, 0);
}

TEST_F(FuseNodeTest, InputReportReachesTheCoreOnTheLoopsThread) {
  if (!serve()) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(attach(true));
  node->withDevice([](sim::SimDevice& d) { d.emitInputReport({5, 6}); });

  // The reader thread hands the report over to the loop.
  ASSERT_TRUE(ui.waitForPending(1));
  ui.drain();
  ASSERT_EQ(events.reports.size(), 1u);
  EXPECT_EQ(events.reports[0], (Bytes{0, 5, 6}));  // report ID 0 put in front
  EXPECT_EQ(events.offTheLoop, 0);
  // The program forgets the device until the device set changes.
  turn();
  EXPECT_EQ(window.Label1, "Подключите устройство ");
}

TEST_F(FuseNodeTest, RefusedOpenIsToldAsNoAccess) {
  FuseHidrawNode::Options options;
  options.refuseOpen = true;
  if (!serve(options)) GTEST_SKIP() << whyNot;
  listNode();
  controller.requestStartupScan();
  ui.drain();
  EXPECT_EQ(controller.deviceCount(), 0u);
  EXPECT_TRUE(logged("Нет доступа к устройству"));
}

// Feature reports through hidapi and the node: 25 bytes with report ID 0
// each way, and a transfer the node fails is a failure.
TEST_F(FuseNodeTest, FeatureTransfersThroughTheNode) {
  if (!serve()) GTEST_SKIP() << whyNot;
  listNode();
  HidOpenResult opened = backend.open(backend.listInterfaces().at(0));
  ASSERT_TRUE(opened.device) << opened.error;
  HidBackendDevice& handle = *opened.device;

  Bytes command(25);
  command[24] = 0x2D;  // read battery: R1 high, R2 low byte
  Bytes answer(25);
  ASSERT_TRUE(handle.SetFeature(command));
  ASSERT_TRUE(handle.GetFeature(answer));
  const std::uint16_t battery = node->withDevice([](sim::SimDevice& d) { return d.battery; });
  EXPECT_EQ(answer[0], 0);
  EXPECT_EQ(answer[1], battery >> 8);
  EXPECT_EQ(answer[2], battery & 0xFF);

  node->withDevice([](sim::SimDevice& d) {
    d.failNextSends(1);
    d.failNextReads(1);
  });
  EXPECT_FALSE(handle.SetFeature(command));  // EPIPE
  EXPECT_FALSE(handle.GetFeature(answer));
  EXPECT_TRUE(handle.SetFeature(command));
  EXPECT_TRUE(handle.GetFeature(answer));

  node->withDevice([](sim::SimDevice& d) { d.unplug(); });
  EXPECT_FALSE(handle.SetFeature(command));  // ENODEV
  EXPECT_FALSE(handle.GetFeature(answer));
}

// The device goes in the middle of the image: the node fails its transfers
// as the kernel does for a removed device (EPIPE, then ENODEV) and its
// reads by an error or by end of file.
std::string readName(FuseHidrawNode::RemovedRead read) {
  return read == FuseHidrawNode::RemovedRead::Error ? "ReadFails" : "ReadEndsTheFile";
}

class VanishingNodeTest : public FuseNodeTest,
                          public ::testing::WithParamInterface<FuseHidrawNode::RemovedRead> {};

TEST_P(VanishingNodeTest, UpdateStopsAndTheDevicePluggedInAgainUpdates) {
  FuseHidrawNode::Options options;
  options.removedRead = GetParam();
  if (!serve(options)) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(attach(true));
  node->withDevice([](sim::SimDevice& d) { d.disappearAfter(3000); });

  update();
  // The second block lost ends the update at once; the removal, posted
  // meanwhile, reaches the core at the loop's next turn.
  turn();
  EXPECT_FALSE(updating());
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_EQ(window.Pr1, 0);
  EXPECT_FALSE(logged("Прошивка успешно"));
  EXPECT_EQ(firmwareState(), contract::kFirmwareIncomplete);
  ASSERT_EQ(controller.deviceCount(), 1u);  // checked out, so kept, unplugged
  EXPECT_FALSE(controller.device(0).PluggedIn());

  node->replug();
  ASSERT_TRUE(attach(false));
  update();
  EXPECT_TRUE(logged("Прошивка успешно"));
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(firmwareState(), 1);
  EXPECT_EQ(events.offTheLoop, 0);
}

// The input reader itself: a read blocked on the node ends with -1 when
// the device goes.
TEST_P(VanishingNodeTest, BlockedInputReadEndsWhenTheDeviceGoes) {
  FuseHidrawNode::Options options;
  options.removedRead = GetParam();
  if (!serve(options)) GTEST_SKIP() << whyNot;
  listNode();
  HidOpenResult opened = backend.open(backend.listInterfaces().at(0));
  ASSERT_TRUE(opened.device) << opened.error;

  std::atomic<int> result = -2;
  std::thread reader([&] {
    Bytes buffer(64);
    result = opened.device->readInput(buffer);
  });
  node->withDevice([](sim::SimDevice& d) { d.unplug(); });
  reader.join();
  EXPECT_EQ(result, -1);
}

// The node goes and is served again under the same name inside one turn of
// the loop, the hot-plug events folded into one scan that finds it listed
// as before: the first transfer through the dead handle (ENODEV) drops it,
// and the next turn's scan opens the node anew, so the poll finds the
// device without a re-plug.
TEST_F(FuseNodeTest, NodeServedAgainUnderItsNameInsideOneTurnIsOpenedAnew) {
  if (!serve()) GTEST_SKIP() << whyNot;
  node->onRemoved = nullptr;  // the events come folded, after the replug
  ASSERT_TRUE(attach(true));
  const int opens = node->ioctls(HIDIOCGRDESC);  // one for each open

  node->withDevice([](sim::SimDevice& d) { d.unplug(); });
  node->replug(true);
  ui.post([this] { controller.scan(); });
  window.LB.clear();
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(node->ioctls(HIDIOCGRDESC), opens + 1);
  EXPECT_TRUE(window.B1);
  EXPECT_EQ(window.Label1, test::kVersionLine);
  ASSERT_EQ(controller.deviceCount(), 2u);  // the dead one stays, checked out
  EXPECT_FALSE(controller.device(0).PluggedIn());
  EXPECT_TRUE(controller.device(1).PluggedIn());
  update();
  EXPECT_TRUE(logged(test::kSuccessLine));
  EXPECT_TRUE(flashHoldsImage());
}

INSTANTIATE_TEST_SUITE_P(Reads, VanishingNodeTest,
                         ::testing::Values(FuseHidrawNode::RemovedRead::Error,
                                           FuseHidrawNode::RemovedRead::EndOfFile),
                         [](const auto& info) { return readName(info.param); });

// A device that stays on the bus and completes no transfer (its firmware
// hung): the node holds every feature transfer for usbhid's bound and then
// fails it with ETIMEDOUT, idle or in the middle of an update. Once a
// transfer has run into its bound, the later ones wait at most a short
// bound, or fail at once while hidraw still holds the one before, so no
// turn of the loop waits out one bound after another; the update ends as
// failed, and when the device answers again the next poll shows it and an
// update succeeds. The loop's longest turn and the time blocked per poll
// tick are printed. One case of each runs through the real bounds; the
// others hang 60 s at a tenth of every bound.
struct HangCase {
  const char* name;
  bool midUpdate;
  int scale;  // every bound divided by this
  std::chrono::milliseconds hang;
};
void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class HungDeviceTest : public FuseNodeTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HungDeviceTest, NeverHoldsTheLoopLongAndIsFoundWhenItAnswersAgain) {
  using namespace std::chrono;
  using Clock = steady_clock;
  const HangCase& c = GetParam();
  const milliseconds usbhid = milliseconds(5000) / c.scale;
  backend.useBounds({milliseconds(5000) / c.scale, milliseconds(250) / c.scale});
  if (!serve()) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(attach(true));
  if (c.midUpdate) {
    core.B1Click();
    for (int i = 0; i < 20 && window.Pr1 < 20'000; ++i) turn();
    ASSERT_TRUE(updating());
  }

  node->hangFeatureTransfers(c.hang, usbhid);
  const auto answersAgain = Clock::now() + c.hang;
  Clock::duration longest{}, longestAfterBound{}, blocked{}, blockedAfterBound{};
  int pollTicks = 0, pollTicksAfterBound = 0;
  bool bounded = false;
  auto nextTick = Clock::now();
  // Until the last held transfer has failed: the device answers again.
  while (Clock::now() < answersAgain || node->heldTransfers() > 0) {
    const bool polling = !updating();
    if (polling) std::this_thread::sleep_until(nextTick);  // Timer1's 500 ms
    nextTick = Clock::now() + milliseconds(500);
    const auto start = Clock::now();
    turn();
    const auto took = Clock::now() - start;
    longest = std::max(longest, took);
    if (polling) {
      blocked += took;
      ++pollTicks;
    }
    if (bounded) {
      longestAfterBound = std::max(longestAfterBound, took);
      if (polling) {
        blockedAfterBound += took;
        ++pollTicksAfterBound;
      }
    }
    bounded = bounded || took >= usbhid * 9 / 10;
  }
  std::cout << "[ hung ] " << c.name << ": longest turn "
            << duration_cast<milliseconds>(longest).count() << " ms, after the first bound "
            << duration_cast<milliseconds>(longestAfterBound).count()
            << " ms; blocked per poll tick "
            << duration_cast<milliseconds>(blocked).count() / std::max(pollTicks, 1) << " ms over "
            << pollTicks << " ticks, "
            << duration_cast<milliseconds>(blockedAfterBound).count() /
                   std::max(pollTicksAfterBound, 1)
            << " ms after the first bound" << std::endl;
  EXPECT_TRUE(bounded);
  EXPECT_LE(longest, milliseconds(5500) / c.scale);
  EXPECT_LE(longestAfterBound, milliseconds(1500) / c.scale);
  EXPECT_FALSE(updating());
  if (c.midUpdate) {
    EXPECT_TRUE(logged(test::kFailureLine));
    EXPECT_TRUE(logged("Ошибка протокола 68"));
    EXPECT_FALSE(logged(test::kSuccessLine));
  }

  // The next poll finds it: the update's leftover, or the firmware.
  std::this_thread::sleep_until(nextTick);
  turn();
  EXPECT_TRUE(window.B1);
  EXPECT_EQ(window.Label1, c.midUpdate ? test::kReloadLine : test::kVersionLine);
  window.LB.clear();
  update();
  EXPECT_TRUE(logged(test::kSuccessLine));
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(events.offTheLoop, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, HungDeviceTest,
    ::testing::Values(HangCase{"IdleRealBounds", false, 1, std::chrono::seconds(11)},
                      HangCase{"MidUpdateRealBounds", true, 1, std::chrono::seconds(11)},
                      HangCase{"Idle60sTenthBounds", false, 10, std::chrono::seconds(6)},
                      HangCase{"MidUpdate60sTenthBounds", true, 10, std::chrono::seconds(6)}),
    [](const auto& info) { return std::string(info.param.name); });

// Where open takes the feature report length from, and which nodes it
// refuses. sysfs (a tree in a temporary folder) says 25 bytes.
struct OpenCase {
  const char* name;
  Bytes nodeDescriptor;
  bool descriptorIoctl;
  bool sysfsDescriptor;
  std::uint16_t nodeProduct;
  int expectedLength;  // -1: the open fails
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class NodeOpenTest : public FuseNodeTest, public ::testing::WithParamInterface<OpenCase> {
 protected:
  void TearDown() override {
    if (!sysfs.empty()) fs::remove_all(sysfs);
  }
  fs::path sysfs;
};

TEST_P(NodeOpenTest, FeatureLengthComesFromTheNodeItself) {
  const OpenCase& c = GetParam();
  FuseHidrawNode::Options options;
  options.descriptor = c.nodeDescriptor;
  options.descriptorIoctl = c.descriptorIoctl;
  options.product = c.nodeProduct;
  if (!serve(options)) GTEST_SKIP() << whyNot;

  char pattern[] = "/tmp/zk-sysfs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  sysfs = pattern;
  if (c.sysfsDescriptor) {
    const fs::path hid = sysfs / "class/hidraw" / fs::path(node->path()).filename() / "device";
    fs::create_directories(hid);
    const Bytes descriptor = FuseHidrawNode::Options{}.descriptor;  // 24-byte feature: 25
    std::ofstream(hid / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
  }

  LinuxHidBackend direct(sysfs.string());
  const HidOpenResult opened = direct.open({"id", node->path(), kVendor, kProduct});
  if (c.expectedLength < 0) {
    EXPECT_FALSE(opened.device);
    EXPECT_FALSE(opened.accessDenied);
    EXPECT_FALSE(opened.error.empty());
  } else {
    ASSERT_TRUE(opened.device) << opened.error;
    EXPECT_EQ(opened.device->FeatureReportByteLength(), c.expectedLength);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeOpenTest,
    ::testing::Values(OpenCase{"NodeDescriptorOverSysfs", kFeature63, true, true, kProduct, 64},
                      OpenCase{"SysfsWhereTheNodeGivesNone", kFeature63, false, true, kProduct, 25},
                      OpenCase{"NoDescriptorAnywhere", kFeature63, false, false, kProduct, -1},
                      OpenCase{"NodeNowOfAnotherProduct", kFeature63, true, true, 0x1234, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zk::linux_hid
