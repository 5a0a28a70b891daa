// The device as the protocol sees it: three feature-report operations.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace zk {

// Raised by a channel that has no device behind it (and by anything else
// that cannot go on); the protocol's callers catch it in their guards.
class DeviceFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The three feature-report operations, spelt as every device of the program
// spells them: the protocol's channel, the controller's device objects and
// the back ends' open interfaces. A transfer moves the whole span; true on
// success.
class FeatureChannel {
 public:
  virtual ~FeatureChannel() = default;
  // The device's feature report length, report-ID byte included (25 for
  // the expected device). Asked before every single transfer.
  virtual int FeatureReportByteLength() const = 0;
  // Sends `report` as a feature report; report[0] is the report ID.
  virtual bool SetFeature(std::span<const std::uint8_t> report) = 0;
  // Reads a feature report of `report.size()` bytes into `report`;
  // report[0] is the report ID asked for (always 0 here).
  virtual bool GetFeature(std::span<std::uint8_t> report) = 0;
};

}  // namespace zk
