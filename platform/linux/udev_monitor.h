// The hot-plug source on Linux: a udev monitor of hidraw nodes. Its events
// come after udev's rules have run, so a new node already carries the
// access the rules give it when the scan opens it.
#pragma once

struct udev;
struct udev_monitor;

namespace zk::linux_hid {

class UdevMonitor {
 public:
  UdevMonitor();
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  // The descriptor to watch for reading; -1 when no monitor could be made
  // (no udev, e.g. in a container): then only the start-up scan runs.
  int fd() const { return fd_; }
  // Takes every queued event without blocking; returns how many there were.
  int drain();

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int fd_ = -1;
};

}  // namespace zk::linux_hid
