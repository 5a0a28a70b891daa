// The Linux HID back end: hidapi over hidraw for the list and the feature
// transfers, and a read-only descriptor of its own on the same node for
// the rest: the report descriptor (the feature report length), the vendor
// and product the node belongs to, and the input reports, so that the
// reader never touches the hidapi handle the feature transfers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/transfer_thread.h"

namespace zk::linux_hid {

class LinuxHidBackend final : public HidBackend {
 public:
  // `sysfsRoot` is where the class/hidraw tree is looked up ("/sys");
  // `bounds` are the waits for a feature transfer (tests scale them).
  explicit LinuxHidBackend(std::string sysfsRoot = "/sys", TransferBounds bounds = {});
  ~LinuxHidBackend() override;
  LinuxHidBackend(const LinuxHidBackend&) = delete;
  LinuxHidBackend& operator=(const LinuxHidBackend&) = delete;

  std::vector<HidInterfaceInfo> listInterfaces() override;
  // Opens the node at info.path. Access refused (EACCES, EPERM) sets
  // accessDenied. The report descriptor comes from the open node, from
  // sysfs only when the node does not give it; a device whose descriptor
  // cannot be read or parsed fails to open, and so does a node that now
  // belongs to another vendor or product than the one listed (the device
  // went and another came in between).
  HidOpenResult open(const HidInterfaceInfo& info) override;

 private:
  std::string sysfsRoot_;
  TransferBounds bounds_;
};

// The identity of a hidraw node: its path and the name of the HID device
// behind it ("0003:FF4D:F522.0007"), whose sequence number the kernel
// never reuses while it runs, so a re-plugged device differs even when it
// gets the same node. The path alone when sysfs does not say.
std::string hidrawIdentity(const std::string& devicePath, const std::string& sysfsRoot = "/sys");

// The report descriptor of a hidraw node, from sysfs.
std::optional<std::vector<std::uint8_t>> readReportDescriptor(
    const std::string& devicePath, const std::string& sysfsRoot = "/sys");
// The report descriptor of an open hidraw node (HIDIOCGRDESCSIZE,
// HIDIOCGRDESC); none when the node does not give it.
std::optional<std::vector<std::uint8_t>> readReportDescriptor(int fd);

// Input reports of one hidraw node, read from a descriptor of its own.
// Reports come out report ID first; `numbered` false (the device uses no
// report IDs) puts a 0 in front, as Windows does.
class HidrawInputReader {
 public:
  // Takes over `fd`, a non-blocking descriptor of the node open for
  // reading.
  HidrawInputReader(int fd, bool numbered);
  ~HidrawInputReader();
  HidrawInputReader(const HidrawInputReader&) = delete;
  HidrawInputReader& operator=(const HidrawInputReader&) = delete;

  // As HidBackendDevice::readInput.
  int read(std::uint8_t* buffer, std::size_t capacity);
  // Any thread; wakes a blocked read, and every later read returns 0.
  void cancel();

 private:
  int fd_;
  bool numbered_;
  int cancelFd_ = -1;  // eventfd
};

}  // namespace zk::linux_hid
