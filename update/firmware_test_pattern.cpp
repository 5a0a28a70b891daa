// The stand-in image of a build that was given no firmware file: a fixed
// pseudo-random pattern, so that a byte or block that lands at the wrong
// address, or never lands, shows when flash is compared with the image.
#include <array>

#include "update/firmware_image.h"

namespace zk {
namespace {

constexpr std::array<std::uint8_t, kImageSize> makePattern() {
  std::array<std::uint8_t, kImageSize> bytes{};
  std::uint32_t x = 0x5A4B3119u;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;  // LCG; its top byte is the best mixed
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

constexpr std::array<std::uint8_t, kImageSize> kPattern = makePattern();

}  // namespace

std::span<const std::uint8_t> FirmwareImage() { return kPattern; }

bool FirmwareImageIsGenerated() { return true; }

}  // namespace zk
