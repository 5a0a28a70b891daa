// What the logic needs of the HID device controller: device objects with
// attributes and feature transfers, Enumerate, CheckOut, and the
// notifications it sends. The controller itself lives in hid_controller.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/feature_channel.h"

namespace zk {

inline constexpr std::uint16_t kVendorId = 0xFF4D;
inline constexpr std::uint16_t kProductId = 0xF522;

struct HidAttributes {
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
};

// A device object. It belongs to the controller; the program holds plain
// references and never frees one. A checked-out object stays valid after
// the device is unplugged. Its feature transfers (FeatureChannel) fail once
// it is unplugged.
class HidDevice : public FeatureChannel {
 public:
  virtual HidAttributes Attributes() const = 0;
  virtual bool PluggedIn() const = 0;
  virtual bool CheckedOut() const = 0;
};

// One HID interface as the system lists it.
struct HidInterfaceInfo {
  // Identity of this interface for as long as it stays attached; a
  // re-plugged device gets a new one. Two scans compare interfaces by it.
  std::string id;
  std::string path;  // what open() takes; also shown in creation errors
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
};

// What a device-creation error names: the interface that failed to open,
// and why.
struct HidDeviceInfo : HidInterfaceInfo {
  bool accessDenied = false;  // opened by nobody for lack of permission
};

// What a handler of a device-creation error tells the controller to do with
// the interface that failed to open.
enum class CreateErrorAction {
  Skip,   // leave it out of the list until the next scan (handled)
  Retry,  // open it again at once (handled, with retry)
  Abort,  // end the scan with the controller's error (not handled)
};

// The controller's notifications; the window binds them to the logic.
// All of them arrive on the user-interface thread.
class HidNotifications {
 public:
  virtual ~HidNotifications() = default;
  // Once per plugged-in device in list order; false stops the enumeration.
  virtual bool HIDEnumerate(HidDevice& device, int index) = 0;
  virtual void HIDArrival(HidDevice& device) = 0;
  virtual void HIDRemoval(HidDevice& device) = 0;
  virtual void HIDDeviceChange() = 0;
  virtual CreateErrorAction HIDDeviceCreateError(const HidDeviceInfo& info) = 0;
  // An input report: its ID and the bytes after it.
  virtual void HIDDeviceData(HidDevice& device, std::uint8_t reportId,
                             std::span<const std::uint8_t> data) = 0;
};

// The two controller operations the logic calls.
class HidDeviceController {
 public:
  virtual ~HidDeviceController() = default;
  // Calls HIDEnumerate for every plugged-in device, in list order.
  virtual void Enumerate() = 0;
  // Reserves a plugged-in device; false (and no change) for one that is
  // checked out already or unplugged.
  virtual bool CheckOut(HidDevice& device) = 0;
};

}  // namespace zk
