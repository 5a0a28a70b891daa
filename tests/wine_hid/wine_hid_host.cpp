// Runs a Windows test program under wine with the simulated device behind
// wine's own HID stack:
//   wine_hid_host --prefix=<wine prefix> [--latency-us=N] [--extra-devices=N] <wine-run.sh>
//   <program.exe> [args] wine_hid_host --native [--latency-us=N] <program> [args]
// (--native: a Linux program, on the same device and nodes, through the
// kernel's hidraw path and libudev; the control folder is a Unix path.)
// --extra-devices=N serves N more devices of the IDs beside the first,
// each with a serial number of its own and the same latency, which only
// `transfers` of the commands below counts (the command line's benchmark
// of several devices at once).
// With --replay=FILE the device's feature transfers are a strict replay of
// the record FILE (docs/record-format.md; with --replay-lenient, a lenient
// one): the node goes when the record's
// device does or the record ends, and ZK_WINE_HID_REPLAY names the record
// for the program (a Windows path).
// The device is served through a FUSE hidraw node (fuse_hidraw_node.h), and
// beside it a second, other HID device. Everything happens in a mount
// namespace of this process: /dev is a private tmpfs holding the usual
// nodes and /dev/hidrawN linked to the FUSE files; a tmpfs over an empty
// directory of /sys/devices holds stand-in sysfs entries of the two HID
// devices, and a tmpfs over /sys/class/hidraw the links to them. wine's
// winebus (with its SDL bus off and without a udev daemon, set in the
// prefix once) then scans /dev/hidraw*, watches /dev for hot-plug and
// reads the stand-in entries through libudev, which sysfs_shim.c lets take
// them. The wineserver is started inside the namespace and ended after the
// program; the prefix is this fixture's own.
//
// The program asks for the device's side of a test through files in a
// control folder (ZK_WINE_HID_CONTROL, a Windows path): it writes one
// command into `command`, and this fixture answers in `reply`:
//   vanish-after N   the device goes after N more transfers
//   hold MS          the next feature transfer is answered only after MS ms
//   hang MS EACH     the device hangs for MS ms: every feature transfer that
//                    comes meanwhile is held EACH ms, then fails (ETIMEDOUT)
//   replug           the device that went is served again, as a new node
//   replug-same      the device goes and is served again 1.5 s later under
//                    the same node, sysfs entries and serial number, before
//                    the reply (the program, waiting for it, has not scanned)
//   input HEX...     the device sends an input report
//   flash            writes the device's flash from 0x6000 into `flash.bin`
//   state            the firmware state byte, in hex
//   battery [RAW]    the battery reading, in decimal; with RAW, set to it first
//   transfers        the feature transfers the device has seen so far
//   replay           with --replay: "next-update=0|1 finished=0|1 failed=TEXT",
//                    whether the record's next send is the update's first
//                    (its option-state read), whether the replay has ended,
//                    and where it stopped (its lines joined by " | ")
// Where FUSE, mount namespaces or an empty sysfs folder are missing, the
// program runs without the device and ZK_WINE_HID_SKIP says why.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_model/sim_device.h"
#include "fuse_hidraw_node.h"
#include "platform/sim_bus/replay_bus.h"

namespace fs = std::filesystem;
using zk::test::FuseHidrawNode;

namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An empty directory of /sys/devices to mount the stand-in entries over.
std::string emptySysfsDirectory() {
  std::error_code error;
  for (fs::recursive_directory_iterator it("/sys/devices", fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    if (it.depth() > 3) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(error) || !it->is_directory(error)) continue;
    if (fs::is_empty(it->path(), error) && !error) return it->path().string();
    error.clear();
  }
  return {};
}

struct HidDevice {
  zk::sim::SimDevice device;
  std::unique_ptr<FuseHidrawNode> node;
  std::string name;  // HID_NAME
  int index = 0;     // the hid device's instance number
};

class Fixture {
 public:
  // Everything that needs privileges; false with whyNot.
  bool setUp(std::chrono::microseconds latency, const std::string& replayPath, int extraDevices,
             std::string& whyNot) {
    if (::unshare(CLONE_NEWNS) != 0) {
      whyNot = errnoText("no mount namespace of its own");
      return false;
    }
    ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);

    ours_.name = "ZK-19";
    ours_.index = 1;
    ours_.device.recording = false;
    ours_.device.latency = latency;
    other_.name = "Other HID";
    other_.index = 2;
    other_.device.recording = false;
    FuseHidrawNode::Options otherOptions;
    otherOptions.vendor = 0x16C0;
    otherOptions.product = 0x05DF;
    // One 8-byte vendor input report, no feature report.
    otherOptions.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                               0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xC0};
    // One 24-byte vendor feature report and one 8-byte input report, no
    // report IDs.
    FuseHidrawNode::Options ourOptions;
    ourOptions.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                             0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x18, 0x09, 0x01,
                             0xB1, 0x02, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xC0};
    if (!replayPath.empty() && !replayInto(replayPath, ourOptions, whyNot)) return false;
    ours_.node = FuseHidrawNode::mount(ours_.device, ourOptions, whyNot);
    if (!ours_.node) return false;
    other_.node = FuseHidrawNode::mount(other_.device, otherOptions, whyNot);
    if (!other_.node) return false;
    for (int k = 0; k < extraDevices; ++k) {
      auto extra = std::make_unique<HidDevice>();
      extra->name = "ZK-19";
      extra->index = 3 + k;
      extra->device.recording = false;
      extra->device.latency = latency;
      for (std::size_t i = 0; i < extra->device.serial.size(); ++i) {
        extra->device.serial[i] = static_cast<std::uint8_t>(0x10 * (k + 1) + i);
      }
      FuseHidrawNode::Options extraOptions;  // served by its device, never a replay
      extraOptions.descriptor = ourOptions.descriptor;
      extra->node = FuseHidrawNode::mount(extra->device, extraOptions, whyNot);
      if (!extra->node) return false;
      extras_.push_back(std::move(extra));
    }

    standIn_ = emptySysfsDirectory();
    if (standIn_.empty()) {
      whyNot = "no empty folder in /sys/devices for the stand-in sysfs entries";
      return false;
    }
    if (::mount("zk-sysfs", standIn_.c_str(), "tmpfs", 0, "mode=755") != 0 ||
        ::mount("zk-hidraw", "/sys/class/hidraw", "tmpfs", 0, "mode=755") != 0) {
      whyNot = errnoText("the stand-in sysfs entries cannot be mounted");
      return false;
    }
    if (!privateDev(whyNot)) return false;

    plug(ours_, 0xFF4D, 0xF522);
    plug(other_, 0x16C0, 0x05DF);
    for (const auto& extra : extras_) plug(*extra, 0xFF4D, 0xF522);
    ours_.node->onRemoved = [this] { ::unlink(devNode(ourNode_).c_str()); };
    return true;
  }

  const std::string& standIn() const { return standIn_; }

  // Strict, or with --replay-lenient lenient.
  zk::sim::ReplayBus::Mode replayMode = zk::sim::ReplayBus::Mode::Strict;

  // The node's feature transfers go to a replay of the record at `path`,
  // whose device is opened at once (winebus opens the node when it finds
  // it); the node goes with the record's device. Under the node's lock, as
  // the node serves them.
  bool replayInto(const std::string& path, FuseHidrawNode::Options& options, std::string& whyNot) {
    replay_ = zk::sim::ReplayBus::load(path, {.mode = replayMode}, whyNot);
    if (!replay_) return false;
    replay_->start();
    for (const zk::HidInterfaceInfo& info : replay_->listInterfaces()) {
      if (info.VendorID == 0xFF4D && info.ProductID == 0xF522)
        replayed_ = replay_->open(info).device;
    }
    if (!replayed_) {
      whyNot = path + ": the record's device is not there at start or does not open";
      return false;
    }
    options.setFeature = [this](std::span<const std::uint8_t> report) {
      return replayed_->SetFeature(report);
    };
    options.getFeature = [this](std::span<std::uint8_t> report) {
      return replayed_->GetFeature(report);
    };
    replay_->onChange = [this] {
      bool listed = false;
      for (const zk::HidInterfaceInfo& info : replay_->listInterfaces())
        listed = listed || (info.VendorID == 0xFF4D && info.ProductID == 0xF522);
      if (!listed && ours_.device.present()) ours_.device.unplug();
    };
    replay_->onInput = [this](int, const std::vector<std::uint8_t>& report) {
      ours_.device.emitInputReport(report);
    };
    return true;
  }

  // One command of the program's; the reply.
  std::string run(const std::string& line, const fs::path& control) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "vanish-after") {
      int transfers = 0;
      in >> transfers;
      ours_.node->withDevice([&](zk::sim::SimDevice& d) { d.disappearAfter(transfers); });
      return "ok";
    }
    if (command == "hold") {
      long ms = 0;
      in >> ms;
      ours_.node->holdNextFeatureTransfer(std::chrono::milliseconds(ms));
      return "ok";
    }
    if (command == "hang") {
      long ms = 0, each = 0;
      in >> ms >> each;
      ours_.node->hangFeatureTransfers(std::chrono::milliseconds(ms),
                                       std::chrono::milliseconds(each));
      return "ok";
    }
    if (command == "replug") {
      ours_.node->replug();
      plug(ours_, 0xFF4D, 0xF522);
      return "ok";
    }
    if (command == "replug-same") {
      ours_.node->withDevice([](zk::sim::SimDevice& d) { d.unplug(); });
      // winebus takes a node back only once it has dropped the one that
      // went; the program waits for the reply meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ours_.node->replug(true);
      plug(ours_, 0xFF4D, 0xF522, ourNode_);
      return "ok";
    }
    if (command == "input") {
      std::vector<std::uint8_t> report;
      for (std::string hex; in >> hex;) {
        report.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
      }
      ours_.node->withDevice([&](zk::sim::SimDevice& d) { d.emitInputReport(report); });
      return "ok";
    }
    if (command == "flash") {
      const auto flash = ours_.node->withDevice([](zk::sim::SimDevice& d) { return d.flash; });
      std::ofstream(control / "flash.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(flash.data()) + zk::sim::kImageStart,
                 static_cast<std::streamsize>(zk::sim::kImageEnd - zk::sim::kImageStart));
      return "ok";
    }
    if (command == "transfers") {
      return std::to_string(
          ours_.node->withDevice([](zk::sim::SimDevice& d) { return d.sends() + d.reads(); }));
    }
    if (command == "battery") {
      if (int raw = 0; in >> raw) {
        ours_.node->withDevice(
            [raw](zk::sim::SimDevice& d) { d.battery = static_cast<std::uint16_t>(raw); });
      }
      return std::to_string(
          ours_.node->withDevice([](zk::sim::SimDevice& d) { return int{d.battery}; }));
    }
    if (command == "replay") {
      if (!replay_) return "no replay";
      return ours_.node->withDevice([&](zk::sim::SimDevice&) {
        const zk::record::Event* next = replay_->nextEvent();
        const bool update = next && next->kind == zk::record::Kind::Set &&
                            next->bytes.size() == 25 && next->bytes[24] == 0x13;
        std::string failed = replay_->failure();
        for (std::size_t at; (at = failed.find('\n')) != std::string::npos;)
          failed.replace(at, 1, " | ");
        return "next-update=" + std::to_string(update) +
               " finished=" + std::to_string(replay_->finished()) + " failed=" + failed;
      });
    }
    if (command == "state") {
      const int state =
          ours_.node->withDevice([](zk::sim::SimDevice& d) { return int{d.firmwareState()}; });
      char text[8];
      std::snprintf(text, sizeof text, "%02x", state);
      return text;
    }
    return "unknown command " + command;
  }

 private:
  static std::string devNode(int n) { return "/dev/hidraw" + std::to_string(n); }

  // /dev as a tmpfs of its own with the nodes wine needs bound in from the
  // real one.
  bool privateDev(std::string& whyNot) {
    char stash[] = "/tmp/zk-dev-XXXXXX";
    if (!::mkdtemp(stash)) {
      whyNot = errnoText("no folder for the real /dev");
      return false;
    }
    if (::mount("/dev", stash, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount("zk-dev", "/dev", "tmpfs", 0, "mode=755") != 0) {
      whyNot = errnoText("no private /dev");
      ::rmdir(stash);
      return false;
    }
    for (const char* name : {"null", "zero", "full", "random", "urandom", "tty", "ptmx", "fuse"}) {
      const std::string from = std::string(stash) + "/" + name;
      const std::string to = std::string("/dev/") + name;
      if (::access(from.c_str(), F_OK) != 0) continue;
      writeFile(to, "");
      ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
    }
    for (const char* name : {"pts", "shm", "mqueue"}) {
      const std::string from = std::string(stash) + "/" + name;
      const std::string to = std::string("/dev/") + name;
      if (!fs::is_directory(from)) continue;
      fs::create_directory(to);
      ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    }
    fs::create_symlink("/proc/self/fd", "/dev/fd");
    fs::create_symlink("/proc/self/fd/0", "/dev/stdin");
    fs::create_symlink("/proc/self/fd/1", "/dev/stdout");
    fs::create_symlink("/proc/self/fd/2", "/dev/stderr");
    ::umount2(stash, MNT_DETACH);
    ::rmdir(stash);
    return true;
  }

  // The node's present file as /dev/hidrawN, with its sysfs entries: the
  // hid device with its uevent, the hidraw device below it, and the class
  // link.
  void plug(HidDevice& hid, unsigned vendor, unsigned product, int again = -1) {
    const int n = again >= 0 ? again : nextNode_++;
    if (&hid == &ours_) ourNode_ = n;
    const std::string raw = "hidraw" + std::to_string(n);
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", vendor, product, n + 1);
    const fs::path device = fs::path(standIn_) / hidName;
    fs::create_directories(device / "hidraw" / raw);
    char uevent[512];
    std::snprintf(uevent, sizeof uevent,
                  "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=%s\n"
                  "HID_PHYS=usb-0000:00:14.0-%d/input0\nHID_UNIQ=ZK%04d\n"
                  "MODALIAS=hid:b0003g0001v%08Xp%08X\n",
                  vendor, product, hid.name.c_str(), hid.index, n, vendor, product);
    writeFile(device / "uevent", uevent);
    // Served again under the same node: its entries are made anew.
    std::error_code error;
    for (const fs::path& link : {device / "subsystem", device / "hidraw" / raw / "subsystem",
                                 fs::path("/sys/class/hidraw") / raw, fs::path(devNode(n))}) {
      fs::remove(link, error);
    }
    fs::create_symlink("/sys/bus/hid", device / "subsystem");
    const fs::path rawDir = device / "hidraw" / raw;
    writeFile(rawDir / "uevent",
              "MAJOR=240\nMINOR=" + std::to_string(n) + "\nDEVNAME=" + raw + "\n");
    writeFile(rawDir / "dev", "240:" + std::to_string(n) + "\n");
    fs::create_symlink("/sys/class/hidraw", rawDir / "subsystem");
    fs::create_symlink(rawDir, fs::path("/sys/class/hidraw") / raw);
    // Last: winebus sees the node appear and reads the entries above.
    fs::create_symlink(hid.node->path(), devNode(n));
  }

  HidDevice ours_;
  HidDevice other_;
  std::vector<std::unique_ptr<HidDevice>> extras_;
  std::unique_ptr<zk::sim::ReplayBus> replay_;
  std::unique_ptr<zk::HidBackendDevice> replayed_;  // the record's device, opened
  std::string standIn_;
  int nextNode_ = 0;
  int ourNode_ = 0;
};

std::string windowsPath(const std::string& unix) {
  std::string path = "Z:" + unix;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

int runChild(const std::vector<std::string>& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror("execv");
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Answers the program's commands until it ends; its exit status.
int serveUntilExit(pid_t child, Fixture& fixture, const fs::path& control) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const fs::path command = control / "command";
    std::ifstream in(command);
    if (in) {
      std::string line;
      std::getline(in, line);
      in.close();
      fs::remove(command);
      const std::string reply = fixture.run(line, control);
      writeFile(control / "reply.tmp", reply);
      fs::rename(control / "reply.tmp", control / "reply");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix;
  bool native = false;
  std::chrono::microseconds latency{0};
  std::string replayPath;
  bool lenient = false;
  int extraDevices = 0;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string arg = argv[first];
    if (arg.rfind("--prefix=", 0) == 0) prefix = arg.substr(9);
    if (arg == "--native") native = true;
    if (arg.rfind("--latency-us=", 0) == 0)
      latency = std::chrono::microseconds(std::stol(arg.substr(13)));
    if (arg.rfind("--replay=", 0) == 0) replayPath = arg.substr(9);
    if (arg == "--replay-lenient") lenient = true;
    if (arg.rfind("--extra-devices=", 0) == 0) extraDevices = std::stoi(arg.substr(16));
  }
  if (argc - first < (native ? 1 : 2) || (prefix.empty() && !native)) {
    std::cerr
        << "usage: wine_hid_host --prefix=DIR [--latency-us=N] [--extra-devices=N] "
           "[--replay=FILE [--replay-lenient]] "
           "wine-run.sh program [args]\n"
           "       wine_hid_host --native [--latency-us=N] [--replay=FILE [--replay-lenient]] "
           "program [args]\n";
    return 2;
  }
  const std::vector<std::string> command(argv + first, argv + argc);
  if (!native) ::setenv("ZK_WINEPREFIX", prefix.c_str(), 1);
  const std::string wineRun = command[0];
  bool listing = false;
  for (const auto& arg : command) listing = listing || arg == "--gtest_list_tests";
  if (listing) {  // the test list needs no device
    ::execv(wineRun.c_str(), argv + first);
    return 127;
  }

  // The prefix's winebus with its udev bus on hidraw and no udev daemon,
  // set once; the wineserver must read it anew.
  const fs::path marker = fs::path(prefix) / ".winebus-hidraw";
  if (!native && !fs::exists(marker)) {
    const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\winebus";
    int status = 0;
    for (const char* value : {"Enable SDL", "DisableUdevd"}) {
      status |= runChild({wineRun, "reg", "add", key, "/v", value, "/t", "REG_DWORD", "/d",
                          value == std::string("Enable SDL") ? "0" : "1", "/f"});
    }
    runChild({wineRun, "--wait"});
    if (status != 0) {
      std::cerr << "wine_hid_host: the prefix's winebus settings could not be written\n";
      return 1;
    }
    writeFile(marker, "");
  }
  // A server outside the namespace would not see the device.
  if (!native) runChild({wineRun, "--stop"});

  Fixture fixture;
  if (lenient) fixture.replayMode = zk::sim::ReplayBus::Mode::Lenient;
  std::string whyNot;
  char controlDir[] = "/tmp/zk-winehid-XXXXXX";
  if (!::mkdtemp(controlDir)) {
    std::cerr << errnoText("wine_hid_host: no control folder") << "\n";
    return 1;
  }
  const fs::path control = controlDir;
  if (fixture.setUp(latency, replayPath, extraDevices, whyNot)) {
    if (!replayPath.empty()) {
      ::setenv("ZK_WINE_HID_REPLAY",
               native ? replayPath.c_str() : windowsPath(fs::absolute(replayPath)).c_str(), 1);
    }
    const fs::path shim = fs::read_symlink("/proc/self/exe").parent_path() / "libzk_sysfs_shim.so";
    ::setenv("LD_PRELOAD", shim.c_str(), 1);
    ::setenv("ZK_SYSFS_STANDIN", fixture.standIn().c_str(), 1);
    ::setenv("ZK_WINE_HID_CONTROL", native ? control.c_str() : windowsPath(control).c_str(), 1);
  } else {
    ::setenv("ZK_WINE_HID_SKIP", whyNot.c_str(), 1);
  }

  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> args(argv + first, argv + argc);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror("execv");
    ::_exit(127);
  }
  const int status = serveUntilExit(child, fixture, control);
  ::unsetenv("LD_PRELOAD");
  if (!native) runChild({wineRun, "--stop"});
  fs::remove_all(control);
  return status;
}
