#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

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
