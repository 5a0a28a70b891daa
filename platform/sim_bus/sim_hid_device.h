// A controller's device object standing in for a real one, with a
// SimDevice behind it: the FeatureChannel of protocol-level tests and
// benchmarks, and the device of fake controllers.
#pragma once

#include <cstdint>
#include <span>

#include "device_model/sim_device.h"
#include "hid/hid_device.h"

namespace zk::sim {

class SimHidDevice final : public zk::HidDevice {
 public:
  explicit SimHidDevice(SimDevice& device, HidAttributes attributes = {kVendorId, kProductId})
      : device_(device), attributes_(attributes) {}

  HidAttributes Attributes() const override { return attributes_; }
  // As the controller marks it; independent of the SimDevice's presence
  // (a real object learns of an unplug only at the controller's next scan).
  bool PluggedIn() const override { return pluggedIn_; }
  bool CheckedOut() const override { return checkedOut_; }
  // The length from the device's capabilities, read when it was opened;
  // an unplugged object keeps answering it.
  int FeatureReportByteLength() const override { return device_.FeatureReportByteLength(); }
  // Fail while unplugged or while the SimDevice is gone.
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return pluggedIn_ && device_.SetFeature(report);
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    return pluggedIn_ && device_.GetFeature(report);
  }

  void setAttributes(HidAttributes attributes) { attributes_ = attributes; }
  void setPluggedIn(bool pluggedIn) { pluggedIn_ = pluggedIn; }
  void setCheckedOut(bool checkedOut) { checkedOut_ = checkedOut; }
  SimDevice& device() { return device_; }

 private:
  SimDevice& device_;
  HidAttributes attributes_;
  bool pluggedIn_ = true;
  bool checkedOut_ = false;
};

}  // namespace zk::sim
