// The firmware image the program carries: one opaque block of bytes for
// device flash ImageStart..ImageEnd (protocol/device_map.h), embedded at
// build time.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/device_map.h"

namespace zk {

// The image as stored in the program, never deciphered or interpreted;
// byte i belongs at flash address ImageStart + i. Always kImageSize bytes,
// valid for the life of the program.
std::span<const std::uint8_t> FirmwareImage();

// True when the build was given no image file and carries a generated test
// pattern instead: such a build must never update a real device.
bool FirmwareImageIsGenerated();

}  // namespace zk
