/*
 * Hands out the test images as spans. The erased-blocks image is derived from the carried one on
 * first use and then kept, so repeated calls see the same bytes. The environment selects between
 * those two only; the test pattern is reached by its own function or by hash.
 */
#include "test_images.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/qt/sha256.h"
#include "update/firmware_image.h"
#include "update/test_pattern.h"

namespace zk::test {
namespace {

std::vector<std::uint8_t> makeErasedBlocks() {
  const auto carried = FirmwareImage();
  std::vector<std::uint8_t> image(carried.begin(), carried.end());
  const auto block = [&](std::size_t index) {
    return image.begin() + static_cast<std::ptrdiff_t>(index * kImageBlockBytes);
  };
  const std::size_t blocks = image.size() / kImageBlockBytes;
  std::fill_n(block(0), kImageBlockBytes, 0xFF);
  std::fill_n(block(blocks - 1), kImageBlockBytes, 0xFF);
  // Byte offset 17 * 104 * 16 = 28288, for 1664 bytes.
  std::fill_n(block(kErasedSlice * kBlocksPerSlice), kBlocksPerSlice * kImageBlockBytes, 0xFF);
  for (std::size_t i = 0; i < kRepeats; ++i) {
    // The source stays block 2999 while the target advances, so the copies never overlap.
    std::copy_n(block(kRepeatedBlock - 1), kImageBlockBytes, block(kRepeatedBlock + i));
  }
  return image;
}

}  // namespace

std::span<const std::uint8_t> CarriedImage() { return FirmwareImage(); }

std::span<const std::uint8_t> ErasedBlocksImage() {
  // Static because the returned span does not own its bytes.
  static const std::vector<std::uint8_t> image = makeErasedBlocks();
  return image;
}

std::span<const std::uint8_t> TestPatternImage() {
  static constexpr auto kPattern = TestPattern();
  return kPattern;
}

std::span<const std::uint8_t> ImageWithSha256(const std::string& sha256Hex) {
  for (const auto image : {CarriedImage(), TestPatternImage(), ErasedBlocksImage()}) {
    if (zk::sha256Hex(image) == sha256Hex) return image;
  }
  return {};
}

std::string TestImageName() {
  const char* name = std::getenv("ZK_TEST_IMAGE");
  // A variable set but empty counts as unset.
  return name && *name ? name : "carried";
}

std::span<const std::uint8_t> TestImage() {
  const std::string name = TestImageName();
  if (name == "carried") return CarriedImage();
  if (name == "erased-blocks") return ErasedBlocksImage();
  // Throwing keeps a misspelt name from quietly running the suites on the carried image.
  throw std::invalid_argument("ZK_TEST_IMAGE: no test image named " + name);
}

}  // namespace zk::test
