// The USB and HID requests that an import reads and an export writes, and
// the setup packet's fields. Inside the capture library only.
#pragma once

#include <array>
#include <cstdint>

namespace zk::capture {

// HID class requests (bmRequestType, bRequest) and the feature report type.
inline constexpr std::uint8_t kSetReportType = 0x21;
inline constexpr std::uint8_t kSetReport = 0x09;
inline constexpr std::uint8_t kGetReportType = 0xA1;
inline constexpr std::uint8_t kGetReport = 0x01;
inline constexpr std::uint8_t kFeatureReport = 3;
inline constexpr std::uint8_t kGetDescriptor = 0x06;
inline constexpr std::uint8_t kDeviceDescriptor = 1;
inline constexpr std::uint8_t kConfigurationDescriptor = 2;
inline constexpr std::uint8_t kReportDescriptor = 0x22;
inline constexpr std::uint8_t kInterruptIn = 0x81;

// USBPcap's URB functions.
inline constexpr std::uint16_t kUrbGetDescriptorFromDevice = 0x000B;
inline constexpr std::uint16_t kUrbGetDescriptorFromInterface = 0x0028;
inline constexpr std::uint16_t kUrbClassInterface = 0x001B;
inline constexpr std::uint16_t kUrbBulkOrInterrupt = 0x0009;

using Setup = std::array<std::uint8_t, 8>;

// A little-endian word of the setup packet (wValue 2, wIndex 4, wLength 6).
inline std::uint16_t word(const Setup& setup, int at) {
  return static_cast<std::uint16_t>(setup[at] | (setup[at + 1] << 8));
}
inline bool isFeature(const Setup& s, std::uint8_t type, std::uint8_t request) {
  return s[0] == type && s[1] == request && s[3] == kFeatureReport;
}
inline bool isSetFeature(const Setup& s) { return isFeature(s, kSetReportType, kSetReport); }
inline bool isGetFeature(const Setup& s) { return isFeature(s, kGetReportType, kGetReport); }
// SET_REPORT or GET_REPORT of a feature report: what the record holds.
inline bool isFeatureTransfer(const Setup& s) { return isSetFeature(s) || isGetFeature(s); }

}  // namespace zk::capture
