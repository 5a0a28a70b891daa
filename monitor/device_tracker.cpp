#include "monitor/device_tracker.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zk {

DeviceTracker::DeviceTracker(DeviceState& state, WindowSurface& window, std::string imageVersion)
    : state_(state), window_(window), imageVersion_(std::move(imageVersion)) {}

void DeviceTracker::setController(HidDeviceController& controller) { controller_ = &controller; }

bool DeviceTracker::isOwnDevice(std::uint16_t vendorId, std::uint16_t productId) {
  return vendorId == kVendorId && productId == kProductId;
}

bool DeviceTracker::HIDEnumerate(HidDevice& device, int /*index*/) {
  state_.SerialShown = false;
  const HidAttributes attributes = device.Attributes();
  if (isOwnDevice(attributes.VendorID, attributes.ProductID)) {
    if (!state_.Announced) {
      window_.setTitle(AttachedTitle(imageVersion_));
      window_.appendLog(AttachLine());
    }
    state_.Announced = true;
    state_.PolledSinceAttach = false;
    state_.CurrentDevice = &device;
    // A device reserved at an earlier enumeration stays reserved: the
    // result is of no use here.
    if (controller_) controller_->CheckOut(device);
  }
  window_.setE1("");
  return true;  // with several matches the last one in list order stays current
}

void DeviceTracker::tellIfChanged(const HidDevice* before) {
  if (state_.CurrentDevice != before && changed_) changed_();
}

void DeviceTracker::HIDArrival(HidDevice& /*device*/) {
  const HidDevice* before = state_.CurrentDevice;
  state_.SerialShown = false;
  state_.Announced = false;
  state_.PolledSinceAttach = false;
  state_.BatteryLow = false;
  state_.BatteryWarned = false;
  if (!state_.CurrentDevice && controller_) controller_->Enumerate();
  tellIfChanged(before);
}

void DeviceTracker::HIDRemoval(HidDevice& device) {
  state_.SerialShown = false;
  if (state_.CurrentDevice == nullptr || state_.CurrentDevice != &device) return;
  if (state_.PolledSinceAttach) {
    window_.appendLog(DetachLine());
    state_.PolledSinceAttach = false;
  }
  window_.setTimerEnabled(TimerId::Timer1, true);
  window_.setTimerEnabled(TimerId::Timer3, false);
  window_.setTimerEnabled(TimerId::Timer2, false);
  window_.setProgressPosition(0);
  state_.CurrentDevice = nullptr;
  tellIfChanged(&device);
}

void DeviceTracker::HIDDeviceChange() {
  const HidDevice* before = state_.CurrentDevice;
  state_.CurrentDevice = nullptr;
  if (controller_) controller_->Enumerate();
  state_.SerialShown = false;
  // Found again, the same device is no change; the last of several found
  // is.
  tellIfChanged(before);

  // The device change closes a scan: a told interface that this scan did
  // not report any more has gone away.
  std::set<std::string> stillRefused;
  std::set_intersection(deniedTold_.begin(), deniedTold_.end(), deniedSeen_.begin(),
                        deniedSeen_.end(), std::inserter(stillRefused, stillRefused.end()));
  deniedTold_ = std::move(stillRefused);
  deniedSeen_.clear();
}

CreateErrorAction DeviceTracker::HIDDeviceCreateError(const HidDeviceInfo& info) {
  state_.SerialShown = false;
  if (!info.accessDenied || !isOwnDevice(info.VendorID, info.ProductID)) {
    return CreateErrorAction::Skip;
  }
  // The attachment's identity where the controller gives one: a re-plugged
  // device may come back under the same path.
  const std::string& key = info.id.empty() ? info.path : info.id;
  deniedSeen_.insert(key);
  if (deniedTold_.insert(key).second) window_.appendLog("Нет доступа к устройству");
  return CreateErrorAction::Skip;
}

void DeviceTracker::HIDDeviceData(HidDevice& /*device*/, std::uint8_t /*reportId*/,
                                  std::span<const std::uint8_t> /*data*/) {
  // The device stays checked out; it is found again at the next change of
  // the device set.
  const HidDevice* before = state_.CurrentDevice;
  state_.SerialShown = false;
  state_.CurrentDevice = nullptr;
  tellIfChanged(before);
}

// The window is closing: nothing is told any more.
void DeviceTracker::FormClose() { state_.CurrentDevice = nullptr; }

}  // namespace zk
