// The device as the protocol sees it: three feature-report operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace zk {

// Raised by a channel that has no device behind it (and by anything else
// that cannot go on); the protocol's callers catch it in their guards.
class DeviceFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FeatureChannel {
 public:
  virtual ~FeatureChannel() = default;
  // The device's feature report length, report-ID byte included (25 for
  // the expected device). Asked before every single transfer.
  virtual int featureReportLength() = 0;
  // Sends the first `length` bytes of `report` as a feature report.
  virtual bool sendFeature(const std::uint8_t* report, std::size_t length) = 0;
  // Reads a feature report of `length` bytes into `report`; report[0] is
  // the report ID asked for (always 0 here).
  virtual bool readFeature(std::uint8_t* report, std::size_t length) = 0;
};

}  // namespace zk
