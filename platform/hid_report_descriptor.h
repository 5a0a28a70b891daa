// Report lengths from a HID report descriptor, counted the way Windows'
// HIDP_CAPS counts them, so that a back end without HidP_GetCaps reports
// the same FeatureReportByteLength.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zk {

struct HidReportLengths {
  // The longest report of each kind in bytes plus one for the report ID
  // (also when the device uses no report IDs); 0 when there is none.
  int input = 0;
  int output = 0;
  int feature = 0;
  bool numbered = false;  // the device uses report IDs
};

// None when the descriptor is malformed: an item that runs past the end, a
// Pop without Push, a report longer than 65535 bytes.
std::optional<HidReportLengths> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace zk
