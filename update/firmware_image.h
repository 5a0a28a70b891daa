// The firmware image the program carries: one opaque block of bytes for
// device flash kImageStart..kImageEnd (protocol/device_map.h), embedded at
// build time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/device_map.h"

namespace zk {

// The image as stored in the program, never deciphered or interpreted;
// byte i belongs at flash address kImageStart + i. Always kImageSize bytes,
// valid for the life of the program.
std::span<const std::uint8_t> FirmwareImage();

// The firmware a program carries: its bytes and the version they are
// known by, always together (the version is shown in the window title and
// by --version).
struct CarriedFirmware {
  std::span<const std::uint8_t> image;  // must outlive whoever streams it
  std::string version;
};

// This build's: FirmwareImage() with the version the build was configured
// with (ZK_FIRMWARE_VERSION).
CarriedFirmware BuildFirmware();

// True when the build was given no image file and carries a generated test
// pattern instead: such a build must never update a real device.
bool FirmwareImageIsGenerated();

}  // namespace zk
