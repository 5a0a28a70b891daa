// The images the update scenarios run on. A test that judges an update
// compares flash with the image it streamed and reads what the wire
// confirmed; it never relies on what the image's bytes are, so every
// scenario has to hold for any valid image:
//   carried        the build's own image: the generated test pattern, or
//                  the file given with ZK_FIRMWARE_IMAGE;
//   erased-blocks  the carried image with blocks that read as erased flash
//                  (all 0xFF: the first block, the last block and every
//                  block of one whole slice of 104) and runs of identical
//                  neighbouring blocks.
// The environment variable ZK_TEST_IMAGE names the one TestImage() gives
// (carried when unset); ctest runs the scenario suites once for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zk::test {

inline constexpr std::size_t kImageBlockBytes = 16;
inline constexpr std::size_t kBlocksPerSlice = 104;

// The image named by ZK_TEST_IMAGE. An unknown name raises
// std::invalid_argument.
std::span<const std::uint8_t> TestImage();
std::string TestImageName();

// The images by name, for the tests of the images themselves.
std::span<const std::uint8_t> CarriedImage();
std::span<const std::uint8_t> ErasedBlocksImage();

// The test pattern of a build given no image file, whatever this build
// carries: the image the kept records were made with.
std::span<const std::uint8_t> TestPatternImage();
// The image among these three whose SHA-256 is `sha256Hex` (as a record's
// header names it), or an empty span.
std::span<const std::uint8_t> ImageWithSha256(const std::string& sha256Hex);

// Where ErasedBlocksImage() differs from the carried image, in blocks.
inline constexpr std::size_t kErasedSlice = 17;  // blocks 1768..1871
inline constexpr std::size_t kRepeatedBlock = 3000;
inline constexpr std::size_t kRepeats = 5;  // blocks 3000..3004 equal block 2999

}  // namespace zk::test
