#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "test_images.h"
#include "update/firmware_image.h"

namespace zk {
namespace {

TEST(FirmwareImage, CoversTheImageArea) { EXPECT_EQ(FirmwareImage().size(), 106496u); }

// The generated image must make a misplaced or missing block visible in a
// comparison of flash with the image.
TEST(FirmwareImage, GeneratedPatternHasNoTwoEqualBlocks) {
  if (!FirmwareImageIsGenerated()) GTEST_SKIP() << "a real image is carried";
  const auto image = FirmwareImage();
  std::set<std::array<std::uint8_t, 16>> blocks;
  for (std::size_t i = 0; i < image.size(); i += 16) {
    std::array<std::uint8_t, 16> block;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(i), 16, block.begin());
    const bool allErased =
        std::all_of(block.begin(), block.end(), [](auto b) { return b == 0xFF; });
    EXPECT_FALSE(allErased) << "block at " << i << " reads as erased flash";
    EXPECT_TRUE(blocks.insert(block).second) << "block at " << i << " repeats an earlier one";
  }
}

}  // namespace
}  // namespace zk

namespace zk::test {
namespace {

// The second image of the update scenarios has what it promises: erased
// blocks at both ends and over one whole slice, a run of equal
// neighbours, and the carried image everywhere else.
TEST(TestImages, ErasedBlocksImageHasErasedAndRepeatedBlocks) {
  const auto carried = CarriedImage();
  const auto image = ErasedBlocksImage();
  ASSERT_EQ(image.size(), carried.size());
  const auto block = [&](std::span<const std::uint8_t> bytes, std::size_t index) {
    return bytes.subspan(index * kImageBlockBytes, kImageBlockBytes);
  };
  const auto erased = [&](std::size_t index) {
    const auto b = block(image, index);
    return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xFF; });
  };
  const std::size_t blocks = image.size() / kImageBlockBytes;
  EXPECT_TRUE(erased(0));
  EXPECT_TRUE(erased(blocks - 1));
  for (std::size_t i = 0; i < kBlocksPerSlice; ++i) {
    EXPECT_TRUE(erased(kErasedSlice * kBlocksPerSlice + i)) << i;
  }
  for (std::size_t i = 0; i < kRepeats; ++i) {
    const auto a = block(image, kRepeatedBlock - 1), b = block(image, kRepeatedBlock + i);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << kRepeatedBlock + i;
  }
  std::size_t same = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto a = block(image, i), b = block(carried, i);
    same += std::equal(a.begin(), a.end(), b.begin());
  }
  EXPECT_GE(same, blocks - 2 - kBlocksPerSlice - kRepeats);
}

}  // namespace
}  // namespace zk::test
