// The lock of the devices that the window and the command line share,
// held for as long as either may talk to the devices, so that the two never
// do at the same time. Windows share it with each other (copies from
// different program files run side by side, as their own guard allows,
// platform/instance_guard.h); the command line holds it alone, so that it
// keeps out every window and every other command line. Per user (per
// log-on session on Windows); a holder that dies holds nothing.
//
// Linux: flock, shared or exclusive, on a file in the user's runtime
// folder ($XDG_RUNTIME_DIR, or a private folder of the user's in /tmp).
// Windows: a named semaphore of kWindowSlots units; a window takes one,
// the command line takes them all.
#pragma once

#include <memory>

namespace zk {

class DeviceLock {
 public:
  enum class Kind {
    Shared,     // the window
    Exclusive,  // the command line
  };
  // Windows' semaphore: as many windows as this at once.
  static constexpr int kWindowSlots = 64;

  // Taken at once or not at all.
  explicit DeviceLock(Kind kind);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // False when another copy holds it in a way that excludes this one, or
  // it could not be made.
  bool acquired() const;

 private:
  struct Platform;  // one definition a platform
  std::unique_ptr<Platform> platform_;
};

}  // namespace zk
