// Which device the program talks to, and the flags that drive the poll and
// the log lines.
#pragma once

#include "hid/hid_device.h"
#include "protocol/feature_channel.h"

namespace zk {

struct DeviceState {
  HidDevice* CurrentDevice = nullptr;
  bool SerialShown = false;
  bool Announced = false;
  bool PolledSinceAttach = false;
  // The last battery reading of this attachment was below the poll's
  // threshold, and the log has said so once.
  bool BatteryLow = false;
  bool BatteryWarned = false;
};

// The FeatureChannel of CurrentDevice: every operation raises a
// DeviceFailure while there is no current device.
class CurrentDeviceChannel final : public FeatureChannel {
 public:
  explicit CurrentDeviceChannel(const DeviceState& state) : state_(state) {}
  int FeatureReportByteLength() const override { return device().FeatureReportByteLength(); }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return device().SetFeature(report);
  }
  bool GetFeature(std::span<std::uint8_t> report) override { return device().GetFeature(report); }

 private:
  HidDevice& device() const {
    if (!state_.CurrentDevice) throw DeviceFailure("no current device");
    return *state_.CurrentDevice;
  }
  const DeviceState& state_;
};

}  // namespace zk
