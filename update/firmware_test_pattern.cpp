// The image of a build that was given no firmware file: the test pattern
// (update/test_pattern.h).
#include "update/firmware_image.h"
#include "update/test_pattern.h"

namespace zk {
namespace {

constexpr std::array<std::uint8_t, kImageSize> kPattern = TestPattern();

}  // namespace

std::span<const std::uint8_t> FirmwareImage() { return kPattern; }

bool FirmwareImageIsGenerated() { return true; }

}  // namespace zk
