// The firmware image the program carries: one opaque block of bytes for
// device flash 0x6000..0x1FFFF, embedded at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zk {

inline constexpr std::size_t kFirmwareImageSize = 0x1A000;  // 106,496 bytes

// The image as stored in the program, never deciphered or interpreted;
// byte i belongs at flash address 0x6000 + i. Always kFirmwareImageSize
// bytes, valid for the life of the program.
std::span<const std::uint8_t> FirmwareImage();

// True when the build was given no image file and carries a generated test
// pattern instead: such a build must never update a real device.
bool FirmwareImageIsGenerated();

}  // namespace zk
