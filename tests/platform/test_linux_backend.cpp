// The Linux back end on the machine it runs on, and its sysfs and hidraw
// plumbing on stand-ins: a sysfs tree in a temporary directory, FIFOs for
// hidraw nodes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_controller.h"
#include "notification_log.h"
#include "platform/hid_report_descriptor.h"
#include "platform/linux/linux_hid_backend.h"
#include "platform/linux/udev_monitor.h"
#include "platform/sim_bus/manual_dispatcher.h"

namespace zk::linux_hid {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(LinuxBackendTest, ScansThisMachineAndReportsEachPresentInterfaceOnce) {
  LinuxHidBackend backend;
  test::NotificationLog events;
  sim::ManualDispatcher ui;
  HidController controller(backend, events, ui);
  const auto present = backend.listInterfaces();

  controller.requestStartupScan();
  ui.drain();
  // Without HID devices (as on the build machine) only the device change.
  EXPECT_EQ(events.arrivals + events.errors, static_cast<int>(present.size()));
  EXPECT_EQ(events.removals, 0);
  EXPECT_EQ(events.changes, 1);

  // Nothing changed: a scan reports nothing (the left-out are tried again).
  const int arrivals = events.arrivals;
  const int errors = events.errors;
  controller.scan();
  EXPECT_EQ(events.arrivals, arrivals);
  EXPECT_EQ(events.removals, 0);
  EXPECT_EQ(events.changes, 1);
  EXPECT_EQ(events.errors, 2 * errors);
}

// Without the udev daemon's control socket the monitor takes the kernel's
// uevents; with it, the daemon's broadcast.
TEST(UdevMonitorTest, ListensToTheDaemonOnlyWhereItRuns) {
  const std::string control = "/tmp/zk-udev-control-" + std::to_string(::getpid());
  std::ofstream(control).put('x');
  UdevMonitor withDaemon("hidraw", control);
  std::remove(control.c_str());
  UdevMonitor withoutDaemon("hidraw", control);

  EXPECT_EQ(withDaemon.source(), UdevMonitor::Source::Udev);
  EXPECT_EQ(withoutDaemon.source(), UdevMonitor::Source::Kernel);
  EXPECT_GE(withoutDaemon.fd(), 0);
  EXPECT_EQ(withDaemon.drain(), 0);  // and neither blocks
  EXPECT_EQ(withoutDaemon.drain(), 0);
}

// A real uevent from the kernel: writing "change" into a device's uevent
// file makes the kernel announce that device again.
struct UeventCase {
  const char* subsystem;
  const char* device;  // in sysfs, of that subsystem
};
void PrintTo(const UeventCase& c, std::ostream* os) { *os << c.subsystem; }

class KernelUeventTest : public ::testing::TestWithParam<UeventCase> {};

TEST_P(KernelUeventTest, MonitorOfTheSubsystemSeesItAndOthersDoNot) {
  const UeventCase& c = GetParam();
  const std::string noDaemon = "/nonexistent/udev/control";
  UdevMonitor monitor(c.subsystem, noDaemon);
  UdevMonitor hidraw("hidraw", noDaemon);
  ASSERT_EQ(monitor.source(), UdevMonitor::Source::Kernel);
  ASSERT_GE(monitor.fd(), 0);

  const std::string uevent = std::string(c.device) + "/uevent";
  const int file = ::open(uevent.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0 || ::write(file, "change", 6) != 6) {
    const std::string why = std::strerror(errno);
    if (file >= 0) ::close(file);
    GTEST_SKIP() << "cannot make the kernel send a uevent (writing " << uevent << ": " << why
                 << ")";
  }
  ::close(file);

  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd watched = {monitor.fd(), POLLIN, 0};
    if (::poll(&watched, 1, 100) > 0) seen += monitor.drain();
  }
  EXPECT_GE(seen, 1) << "no uevent of " << c.subsystem << " within 10 s";
  // The same event reached every uevent socket at once; this one filters
  // it out.
  EXPECT_EQ(hidraw.drain(), 0);
}

INSTANTIATE_TEST_SUITE_P(Subsystems, KernelUeventTest,
                         ::testing::Values(UeventCase{"mem", "/sys/class/mem/null"},
                                           UeventCase{"tty", "/sys/class/tty/tty"}),
                         [](const auto& info) { return std::string(info.param.subsystem); });

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zk-hid-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// A sysfs tree with one hidraw node and the HID device behind it.
class FakeSysfs : public TempDir {
 protected:
  void addNode(const std::string& node, const std::string& hidName, const Bytes& descriptor) {
    const fs::path hid = root / "devices/pci0000:00/usb1/1-1/1-1:1.0" / hidName;
    fs::create_directories(hid / "hidraw" / node);
    std::ofstream(hid / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    fs::create_directories(root / "class/hidraw");
    fs::remove(root / "class/hidraw" / node);
    fs::create_directory_symlink(hid / "hidraw" / node, root / "class/hidraw" / node);
    fs::create_directory_symlink("../..", hid / "hidraw" / node / "device");
  }
};

// One 24-byte feature report without report ID.
const Bytes kDeviceDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                 0x00, 0x75, 0x08, 0x95, 0x18, 0x09, 0x01, 0xB1, 0x02, 0xC0};

TEST_F(FakeSysfs, IdentityChangesWithTheHidDeviceBehindTheNode) {
  addNode("hidraw3", "0003:FF4D:F522.0007", kDeviceDescriptor);
  const std::string first = hidrawIdentity("/dev/hidraw3", root.string());
  EXPECT_EQ(first, "/dev/hidraw3#0003:FF4D:F522.0007");

  // Unplugged and plugged in again: same node, new HID device.
  fs::remove_all(root / "devices");
  addNode("hidraw3", "0003:FF4D:F522.0008", kDeviceDescriptor);
  EXPECT_NE(hidrawIdentity("/dev/hidraw3", root.string()), first);

  EXPECT_EQ(hidrawIdentity("/dev/hidraw9", root.string()), "/dev/hidraw9");
}

TEST_F(FakeSysfs, FeatureLengthComesFromTheNodesDescriptor) {
  addNode("hidraw0", "0003:FF4D:F522.0001", kDeviceDescriptor);
  const auto descriptor = readReportDescriptor("/dev/hidraw0", root.string());
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ(*descriptor, kDeviceDescriptor);
  EXPECT_EQ(parseReportDescriptor(*descriptor)->feature, 25);
  EXPECT_FALSE(readReportDescriptor("/dev/hidraw1", root.string()).has_value());
}

// Opening a node we may not open reports access denied; a missing node
// does not. (A file that is no hidraw node is left out: hidapi leaks its
// handle then.)
class BackendOpenTest : public TempDir {};

TEST_F(BackendOpenTest, OpenTellsRefusedAccessApart) {
  const fs::path locked = root / "hidraw-locked";
  std::ofstream(locked).put('x');
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  LinuxHidBackend backend(root.string());
  const auto missing = backend.open({"x", (root / "none").string(), 0, 0});
  EXPECT_FALSE(missing.device);
  EXPECT_FALSE(missing.accessDenied);
  EXPECT_FALSE(missing.error.empty());

  // As root every node opens; the refusal is tried as another user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const auto refused = backend.open({"x", locked.string(), 0, 0});
    ::_exit(!refused.device && refused.accessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class InputReaderTest : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    node = (root / "hidraw0").string();
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (writer >= 0) ::close(writer);
    TempDir::TearDown();
  }
  // The reader's end, as the back end opens a node for its reader.
  int openNode() const { return ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
  // A FIFO's write end opens only once a reader is there.
  void openWriterOnceReaderIsThere() {
    while ((writer = ::open(node.c_str(), O_WRONLY | O_NONBLOCK)) < 0) std::this_thread::yield();
  }
  void send(const Bytes& report) {
    ASSERT_EQ(::write(writer, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }
  Bytes readOne(HidrawInputReader& reader) {
    Bytes buffer(64);
    const int size = reader.read(buffer.data(), buffer.size());
    buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return buffer;
  }
  std::string node;
  int writer = -1;
};

TEST_F(InputReaderTest, ReportsComeOutReportIdFirst) {
  HidrawInputReader unnumbered(openNode(), false);
  HidrawInputReader numbered(openNode(), true);
  std::thread first([&] { EXPECT_EQ(readOne(unnumbered), (Bytes{0, 5, 6})); });
  openWriterOnceReaderIsThere();
  send({5, 6});
  first.join();

  std::thread second([&] { EXPECT_EQ(readOne(numbered), (Bytes{2, 7})); });
  send({2, 7});
  second.join();
}

TEST_F(InputReaderTest, CancelWakesABlockedReadAndEndsLaterOnes) {
  HidrawInputReader reader(openNode(), false);
  int result = -2;
  std::thread blocked([&] {
    Bytes buffer(64);
    result = reader.read(buffer.data(), buffer.size());
  });
  openWriterOnceReaderIsThere();
  reader.cancel();
  blocked.join();
  EXPECT_EQ(result, 0);

  send({1, 2});
  Bytes buffer(64);
  EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0);
}

TEST_F(InputReaderTest, NodeThatHangsUpEndsReading) {
  HidrawInputReader reader(openNode(), false);
  int result = -2;
  std::thread reading([&] {
    Bytes buffer(64);
    result = reader.read(buffer.data(), buffer.size());
  });
  openWriterOnceReaderIsThere();
  ::close(writer);  // as a node of a device that went away
  writer = -1;
  reading.join();
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace zk::linux_hid
