// The command line's start-up as the real program runs it, over a back end
// that lists only the hidraw nodes a test serves itself through FUSE:
// hidraw0 to hidraw31 (a node comes back under the next name) in the
// folders named in ZK_CLI_TEST_NODES (separated by ':'), each one a FUSE
// mount, so that this build, which carries the generated test pattern,
// never reaches a real device. The nodes are opened by the real Linux back
// end; a rescan every 50 ms stands for udev, which does not see them.
// Nothing is ended at start-up here: the test's space holds no "Qelvar.exe"
// (the real program's ending is the window's, tested there).
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli_parts.h"
#include "app/cli/cli_program.h"
#include "app/device_lock.h"
#include "platform/linux/linux_hid_backend.h"

namespace {

constexpr int kRescanMs = 50;
constexpr int kNodeNames = 32;

// A FUSE file system is mounted right at `folder`: the mount table says
// so (its type "fuse" or "fuse.<name>").
bool isFuseMount(const std::string& folder) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (mountPoint != folder) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    if (type == "fuse" || type.rfind("fuse.", 0) == 0) return true;
  }
  return false;
}

std::vector<std::string> testFolders() {
  std::vector<std::string> folders;
  const char* nodes = std::getenv("ZK_CLI_TEST_NODES");
  std::string list = nodes ? nodes : "";
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty() && isFuseMount(folder)) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

class TestNodes final : public zk::HidBackend {
 public:
  std::vector<zk::HidInterfaceInfo> listInterfaces() override {
    std::vector<zk::HidInterfaceInfo> listed;
    for (const std::string& folder : testFolders()) {
      // The node's file system lists nothing; it is looked up by name
      // (a re-plugged device comes back as the next hidraw<N>).
      for (int n = 0; n < kNodeNames; ++n) {
        const std::string path = folder + "/hidraw" + std::to_string(n);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        hidraw_devinfo info{};
        const bool known = ::ioctl(fd, HIDIOCGRAWINFO, &info) == 0;
        ::close(fd);
        if (!known) continue;
        listed.push_back({.id = path,
                          .path = path,
                          .VendorID = static_cast<std::uint16_t>(info.vendor),
                          .ProductID = static_cast<std::uint16_t>(info.product)});
      }
    }
    return listed;
  }
  zk::HidOpenResult open(const zk::HidInterfaceInfo& info) override { return real_.open(info); }

 private:
  zk::linux_hid::LinuxHidBackend real_;
};

class Rescan final : public zk::HotPlugSource {
 public:
  explicit Rescan(std::function<void()> changed) : changed_(std::move(changed)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { changed_(); });
    timer_.start(kRescanMs);
  }

 private:
  std::function<void()> changed_;
  QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
  const zk::cli::CliParts parts{
      .makeBackend = [] { return std::make_unique<TestNodes>(); },
      .hotPlug =
          [](std::function<void()> changed) {
            return std::make_unique<Rescan>(std::move(changed));
          },
      .backendName = "hidraw",
      .firmware = zk::BuildFirmware(),
      .timerResolution = zk::systemTimerResolution(),
      .endQelvar = [] {},
      .takeDeviceLock = zk::takeCliDeviceLock,
  };
  return zk::cli::runCli(argc, argv, parts);
}
