/*
 * Receives one subsystem's device events through libudev. The constructor picks the event source
 * and listen() sets it up; fd_ is set only after every step has succeeded, so a negative fd_ means
 * that drain() has nothing to do. A caller watches the descriptor and calls drain() when it turns
 * readable.
 */
#include "platform/linux/udev_monitor.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace zk::linux_hid {

UdevMonitor::UdevMonitor(const std::string& subsystem, const std::string& udevControl) {
  udev_ = udev_new();
  if (!udev_) return;
  const bool daemonRuns = ::access(udevControl.c_str(), F_OK) == 0;
  if (listen(daemonRuns ? "udev" : "kernel", subsystem)) {
    source_ = daemonRuns ? Source::Udev : Source::Kernel;
  }
}

// The descriptor belongs to the monitor and goes with it, so fd_ is not closed separately.
UdevMonitor::~UdevMonitor() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

bool UdevMonitor::listen(const char* name, const std::string& subsystem) {
  monitor_ = udev_monitor_new_from_netlink(udev_, name);
  if (!monitor_ ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem.c_str(), nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    return false;
  }
  const int fd = udev_monitor_get_fd(monitor_);
  if (fd < 0) return false;
  // drain() must never block the event loop.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  fd_ = fd;
  return true;
}

int UdevMonitor::drain() {
  if (fd_ < 0) return 0;
  int events = 0;
  // Events of other subsystems are skipped inside (the kernel's are not
  // filtered before they reach the socket).
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    // Each received device comes with a reference that the caller must drop.
    udev_device_unref(device);
    ++events;
  }
  return events;
}

}  // namespace zk::linux_hid
