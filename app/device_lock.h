// The lock of the devices as the programs take it (platform/device_lock.h)
// and what each says when another copy holds it.
#pragma once

#include <memory>

#include "platform/device_lock.h"

namespace zk {

// The window's share of it, and the command line's whole of it.
inline std::unique_ptr<DeviceLock> takeWindowDeviceLock() {
  return std::make_unique<DeviceLock>(DeviceLock::Kind::Shared);
}
inline std::unique_ptr<DeviceLock> takeCliDeviceLock() {
  return std::make_unique<DeviceLock>(DeviceLock::Kind::Exclusive);
}

// The window's refusal box, and the command line's refusal line.
inline constexpr const char* kDevicesBusyBoxText = "Устройства заняты командной строкой";
inline constexpr const char* kDevicesBusyLine =
    "the devices are in use by another copy of the updater (the window or the command line)";

}  // namespace zk
