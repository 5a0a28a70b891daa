// A hidraw node served through FUSE by this process, with a simulated
// device behind it: for driving the real Linux back end (hidapi, its input
// reader, the descriptor path) through the kernel's file and ioctl paths on
// a machine without the device.
//
// The file system holds one regular file, `hidraw<N>` (N counts the
// attachments from 0), answering what the kernel's hidraw driver answers
// for a device without report IDs:
// - HIDIOCSFEATURE(len)/HIDIOCGFEATURE(len): the feature report, byte 0
//   the report ID, handed to the device as it is; the length returned
//   counts the report-ID byte (a 25-byte read of a 24-byte report returns
//   25). A transfer the device refuses fails with EPIPE, as a stalled
//   control transfer does.
// - HIDIOCGRDESCSIZE/HIDIOCGRDESC: the report descriptor;
//   HIDIOCGRAWINFO: bus USB, vendor and product.
// - read/poll: the device's input reports as it sends them (no report-ID
//   byte), queued for each open file; reads never block (EAGAIN when none
//   is queued), as for a node opened O_NONBLOCK.
// A feature transfer can be held (holdNextFeatureTransfer): it reaches the
// device and is answered only after the time given, as a device that stops
// answering in the middle of a transfer; the node serves everything else
// meanwhile.
// The device can also hang (hangFeatureTransfers): every feature transfer
// that comes for a while is held, never reaching the device, and failed
// with ETIMEDOUT after a bound, as usbhid fails a control transfer the
// device does not answer.
// When the device goes (SimDevice::disappearAfter, unplug), the transfer
// in which it went fails with EPIPE, later ioctls with ENODEV, reads
// give what `removedRead` says once the queue is empty, poll reports
// POLLHUP, and the file is gone from the directory; replug() puts the
// device back under the next name, or under the same one (a new
// attachment all the same: files opened before stay dead).
//
// The device is served from a thread of this process; every access to it
// goes through withDevice(), under the node's lock. The destructor
// unmounts and removes the mount directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_model/sim_device.h"

struct fuse_session;
struct fuse_req;
using fuse_req_t = fuse_req*;
struct fuse_pollhandle;

namespace zk::test {

class FuseHidrawNode {
 public:
  enum class RemovedRead {
    Error,      // read fails with EIO, poll says POLLERR | POLLHUP
    EndOfFile,  // read returns 0, poll says POLLIN | POLLHUP
  };
  struct Options {
    std::uint16_t vendor = 0xFF4D;
    std::uint16_t product = 0xF522;
    // One 24-byte vendor feature report without report ID.
    std::vector<std::uint8_t> descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                            0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                            0x95, 0x18, 0x09, 0x01, 0xB1, 0x02, 0xC0};
    bool refuseOpen = false;      // open fails with EACCES
    bool descriptorIoctl = true;  // false: HIDIOCGRDESC fails with EINVAL
    RemovedRead removedRead = RemovedRead::Error;
    // When set, the feature transfers go here instead of to the device (a
    // replay of a record serves them, under the node's lock); the device
    // still tells when it has gone and sends the input reports.
    std::function<bool(std::span<const std::uint8_t>)> setFeature = {};
    std::function<bool(std::span<std::uint8_t>)> getFeature = {};
  };

  // Mounts the file system in a new directory under /tmp. Null, with the
  // reason in `whyNot`, where FUSE cannot be used here (no /dev/fuse, no
  // permission to mount).
  static std::unique_ptr<FuseHidrawNode> mount(sim::SimDevice& device, Options options,
                                               std::string& whyNot);
  ~FuseHidrawNode();
  FuseHidrawNode(const FuseHidrawNode&) = delete;
  FuseHidrawNode& operator=(const FuseHidrawNode&) = delete;

  // The node of the present attachment.
  std::string path() const;

  // Runs `f` on the device under the node's lock, so that nothing else
  // uses it meanwhile (an input report or an unplug caused by `f` takes
  // effect inside).
  template <typename F>
  decltype(auto) withDevice(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(device_);
  }

  // Plugs a device that has gone in again, as hidraw<N+1> (or as
  // hidraw<N> again with `sameName`).
  void replug(bool sameName = false);

  // Runs when the device has gone, with the node's lock held (it must not
  // use the node): where the system would send its hot-plug event.
  std::function<void()> onRemoved;

  // Ioctls answered, by command.
  int ioctls(unsigned command) const;

  // The next feature transfer (HIDIOCSFEATURE or HIDIOCGFEATURE) waits
  // `delay` before it reaches the device and is answered.
  void holdNextFeatureTransfer(std::chrono::milliseconds delay);
  // Every feature transfer that comes within `duration` from now is held
  // `bound` and then fails with ETIMEDOUT.
  void hangFeatureTransfers(std::chrono::milliseconds duration, std::chrono::milliseconds bound);
  // Feature transfers held and not answered yet.
  std::size_t heldTransfers() const;

 private:
  struct OpenFile {
    int attachment = 0;
    std::vector<std::vector<std::uint8_t>> reports;  // oldest first
    fuse_pollhandle* poll = nullptr;
  };
  struct Handlers;
  // A held feature transfer and when it is due.
  struct Held {
    fuse_req_t request;
    unsigned command;
    std::vector<std::uint8_t> report;
    std::chrono::steady_clock::time_point due;
    int error = 0;  // failed with this when due; 0: answered by the device
  };

  FuseHidrawNode(sim::SimDevice& device, Options options);
  void serve();
  void removed();                                      // under the lock
  void queueReport(std::vector<std::uint8_t> report);  // under the lock
  bool attached(const OpenFile& file) const { return present_ && file.attachment == attachment_; }
  unsigned pollEvents(const OpenFile& file) const;

  sim::SimDevice& device_;
  const Options options_;
  std::string directory_;
  fuse_session* session_ = nullptr;
  int stopFd_ = -1;
  std::thread server_;

  mutable std::mutex mutex_;
  int attachment_ = 0;
  int name_ = 0;  // the N of hidraw<N>
  bool present_ = true;
  std::map<std::uint64_t, OpenFile> files_;
  std::uint64_t nextFile_ = 1;
  std::map<unsigned, int> ioctls_;
  std::chrono::milliseconds holdNext_{0};
  std::chrono::steady_clock::time_point hangUntil_{};
  std::chrono::milliseconds hangBound_{0};
  std::vector<Held> held_;
  void answerFeature(fuse_req_t request, unsigned command,
                     std::vector<std::uint8_t> report);  // under the lock
  void answerDueTransfers();                             // takes the lock
};

// For test names and messages.
inline void PrintTo(FuseHidrawNode::RemovedRead read, std::ostream* os) {
  *os << (read == FuseHidrawNode::RemovedRead::Error ? "Error" : "EndOfFile");
}

}  // namespace zk::test
