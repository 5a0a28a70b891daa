// The stand-in image of a build that was given no firmware file: a fixed
// pseudo-random pattern, so that a byte or block that lands at the wrong
// address, or never lands, shows when flash is compared with the image.
// Spelt here so that the tests have it whatever image the build carries
// (the records they keep were made with it).
#pragma once

#include <array>
#include <cstdint>

#include "protocol/device_map.h"

namespace zk {

constexpr std::array<std::uint8_t, kImageSize> TestPattern() {
  std::array<std::uint8_t, kImageSize> bytes{};
  std::uint32_t x = 0x5A4B3119u;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;  // LCG; its top byte is the best mixed
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace zk
