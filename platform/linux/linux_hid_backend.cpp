#include "platform/linux/linux_hid_backend.h"

#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/hid_report_descriptor.h"
#include "platform/linux/hidapi_device.h"

namespace zk::linux_hid {

namespace {

// The largest descriptor the kernel hands out (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::size_t kMaxDescriptorBytes = 4096;

std::string nodeName(const std::string& devicePath) {
  const auto slash = devicePath.rfind('/');
  return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
}

// For "/dev/hidraw3" and root "/sys" this gives "/sys/class/hidraw/hidraw3/device".
std::string sysfsDevice(const std::string& devicePath, const std::string& sysfsRoot) {
  return sysfsRoot + "/class/hidraw/" + nodeName(devicePath) + "/device";
}

// Why hidapi could not open the node, as errno.
int openError(const std::string& path) {
  // Repeats the open only to learn the errno; 0 means that this attempt succeeded, so the caller
  // falls back on hidapi's own text.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno;
}

}  // namespace

LinuxHidBackend::LinuxHidBackend(std::string sysfsRoot, TransferBounds bounds)
    : sysfsRoot_(std::move(sysfsRoot)), bounds_(bounds) {
  hidapi::useLibrary();
}

LinuxHidBackend::~LinuxHidBackend() { hidapi::releaseLibrary(); }

std::vector<HidInterfaceInfo> LinuxHidBackend::listInterfaces() {
  std::vector<HidInterfaceInfo> present;
  // Vendor 0 and product 0 match every device.
  hid_device_info* list = hid_enumerate(0, 0);
  // hidapi lists a node once for each of its top-level collections.
  std::set<std::string> seen;
  for (hid_device_info* info = list; info; info = info->next) {
    if (!info->path || !seen.insert(info->path).second) continue;
    present.push_back(
        {hidrawIdentity(info->path, sysfsRoot_), info->path, info->vendor_id, info->product_id});
  }
  hid_free_enumeration(list);
  return present;
}

HidOpenResult LinuxHidBackend::open(const HidInterfaceInfo& info) {
  HidOpenResult result;
  auto refuse = [&](int error, std::string why) {
    result.accessDenied = error == EACCES || error == EPERM;
    result.error = std::move(why);
    return std::move(result);
  };
  hid_device* device = hid_open_path(info.path.c_str());
  if (!device) {
    const int error = openError(info.path);
    return refuse(error, error ? std::strerror(error) : hidapi::errorText(hid_error(nullptr)));
  }
  const int fd = ::open(info.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    hid_close(device);
    return refuse(error, std::strerror(error));
  }
  auto fail = [&](std::string why) {
    ::close(fd);
    hid_close(device);
    return refuse(0, std::move(why));
  };

  hidraw_devinfo node{};
  if (::ioctl(fd, HIDIOCGRAWINFO, &node) == 0 &&
      (static_cast<std::uint16_t>(node.vendor) != info.VendorID ||
       static_cast<std::uint16_t>(node.product) != info.ProductID)) {
    return fail("the node belongs to another device now");
  }
  auto descriptor = readReportDescriptor(fd);
  if (!descriptor) descriptor = readReportDescriptor(info.path, sysfsRoot_);
  const auto lengths = descriptor ? parseReportDescriptor(*descriptor) : std::nullopt;
  if (!lengths) return fail("the report descriptor cannot be read");

  auto opened = std::make_unique<hidapi::Device<HidrawInputReader>>(device, lengths->feature,
                                                                    bounds_, fd, lengths->numbered);
  opened->describe(std::move(*descriptor), lengths->input, lengths->output);
  result.device = std::move(opened);
  return result;
}

// The sysfs link is resolved because its target's last component names the HID device; the node
// name alone can come back after a re-plug.
std::string hidrawIdentity(const std::string& devicePath, const std::string& sysfsRoot) {
  std::error_code error;
  const auto hid = std::filesystem::canonical(sysfsDevice(devicePath, sysfsRoot), error);
  if (error) return devicePath;
  return devicePath + "#" + hid.filename().string();
}

std::optional<std::vector<std::uint8_t>> readReportDescriptor(const std::string& devicePath,
                                                              const std::string& sysfsRoot) {
  std::ifstream file(sysfsDevice(devicePath, sysfsRoot) + "/report_descriptor", std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  char byte = 0;
  // A longer file is cut off at the limit, while the ioctl overload refuses a larger size.
  while (bytes.size() < kMaxDescriptorBytes && file.get(byte)) {
    bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> readReportDescriptor(int fd) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return std::nullopt;
  if (size < 0 || static_cast<std::size_t>(size) > kMaxDescriptorBytes) return std::nullopt;
  hidraw_report_descriptor descriptor{};
  // The kernel takes the number of bytes to copy from this field, so it is set before the call.
  descriptor.size = static_cast<std::uint32_t>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
  return std::vector<std::uint8_t>(descriptor.value, descriptor.value + size);
}

// ---- HidrawInputReader

HidrawInputReader::HidrawInputReader(int fd, bool numbered)
    : fd_(fd), numbered_(numbered), cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HidrawInputReader::~HidrawInputReader() {
  if (fd_ >= 0) ::close(fd_);
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

int HidrawInputReader::read(std::uint8_t* buffer, std::size_t capacity) {
  // Two bytes are the least that hold a report ID and one byte of data.
  if (fd_ < 0 || cancelFd_ < 0 || capacity < 2) return -1;
  // Without report IDs the report goes in after a 0.
  std::uint8_t* target = numbered_ ? buffer : buffer + 1;
  // One byte less for unnumbered reports, as the leading 0 takes the first place: a capacity of 9
  // leaves room for 8.
  const std::size_t room = numbered_ ? capacity : capacity - 1;
  for (;;) {
    pollfd watched[2] = {{cancelFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Looked at before the device, so a cancel wins even when a report is waiting.
    if (watched[0].revents != 0) return 0;
    // POLLIN is tested rather than the hang-up flag, so a report still queued is delivered first.
    if ((watched[1].revents & POLLIN) == 0) return -1;  // hung up: the device is gone
    const ssize_t size = ::read(fd_, target, room);
    if (size < 0) {
      // The descriptor is non-blocking: with nothing to read after all, the loop goes back to
      // poll(), where a cancel can still reach it.
      if (errno == EAGAIN || errno == EINTR) continue;
      return -1;
    }
    if (size == 0) return -1;
    if (numbered_) return static_cast<int>(size);
    buffer[0] = 0;
    // The added 0 counts: an 8-byte report returns 9.
    return static_cast<int>(size) + 1;
  }
}

void HidrawInputReader::cancel() {
  if (cancelFd_ < 0) return;
  const std::uint64_t one = 1;
  // The counter stays readable, so every later read sees the cancel too.
  [[maybe_unused]] const ssize_t written = ::write(cancelFd_, &one, sizeof one);
}

}  // namespace zk::linux_hid
