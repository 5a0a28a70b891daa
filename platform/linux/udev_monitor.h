// The hot-plug source on Linux: a netlink monitor of one subsystem's
// device events (hidraw nodes in the program).
//
// Where the udev daemon runs (its control socket exists), the monitor
// listens to the daemon's broadcast: those events come after the rules
// have run, so a new node already carries the access the rules give it
// when the scan opens it. Where no daemon runs (containers, minimal
// systems), nothing would ever arrive there, so the monitor listens to
// the kernel's own uevents instead.
#pragma once

#include <string>

struct udev;
struct udev_monitor;

namespace zk::linux_hid {

class UdevMonitor {
 public:
  enum class Source {
    None,    // no monitor could be made: only the start-up scan runs
    Udev,    // the udev daemon's broadcast
    Kernel,  // the kernel's uevents
  };

  // `subsystem` filters the events; `udevControl` is the daemon's control
  // socket, whose presence means the daemon runs.
  explicit UdevMonitor(const std::string& subsystem = "hidraw",
                       const std::string& udevControl = "/run/udev/control");
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  Source source() const { return source_; }
  // The descriptor to watch for reading; -1 with Source::None.
  int fd() const { return fd_; }
  // Takes every queued event without blocking; returns how many of them
  // were of the subsystem.
  int drain();

 private:
  bool listen(const char* name, const std::string& subsystem);

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  Source source_ = Source::None;
  int fd_ = -1;
};

}  // namespace zk::linux_hid
