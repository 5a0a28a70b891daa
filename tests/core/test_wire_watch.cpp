// The rig's judge of a confirmed update, on hand-made reports: the fuzzer
// and the sweep rely on it to tell a told success from a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core_rig.h"

namespace zk::test {
namespace {

constexpr std::uint8_t kBlock = 68;
constexpr std::uint8_t kWrite = 63;
constexpr std::uint8_t kErase = 25;

// An image of zeros: the block for 0x6000 is header 00 60 00 1C and sixteen
// zeros, so its checksum is 0x007C.
const std::vector<std::uint8_t> kZeros(0x1A000, 0);

Report block(std::uint32_t address) {
  Report out{};
  H1(out) = static_cast<std::uint8_t>(address >> 16);
  H2(out) = static_cast<std::uint8_t>(address >> 8);
  H3(out) = static_cast<std::uint8_t>(address);
  H4(out) = 0x1C;
  out[out::kBlockFlag] = 0x22;
  out[out::kCommand] = kBlock;
  return out;
}

// The device's answer to a zero-data block: echo of zeros, checksum, status.
Report answer(std::uint16_t checksum, std::uint8_t status = 0) {
  Report in{};
  in[in::kR1] = static_cast<std::uint8_t>(checksum);
  in[in::kR1 + 1] = static_cast<std::uint8_t>(checksum >> 8);
  Status(in) = status;
  return in;
}

Report stateWrite(std::uint8_t value) {
  Report out{};
  H1(out) = 0x0A;
  H3(out) = 254;
  H4(out) = 1;
  D(out, 0) = value;
  out[out::kCommand] = kWrite;
  return out;
}

Report echoOf(const Report& out) {
  Report in{};
  std::copy_n(out.begin() + out::kD0, out::kDataCount, in.begin() + in::kE0);
  return in;
}

TEST(WireWatch, ConfirmsABlockOnlyOnADoneAnswerWithEchoAndChecksum) {
  struct Case {
    const char* what;
    bool reached;
    Report in;
    bool readOk;
    bool confirmed;
  };
  Report badEcho = answer(0x007C);
  badEcho[in::kE0] = 0x01;
  const Case cases[] = {
      {"status 0", true, answer(0x007C), true, true},
      {"status 1", true, answer(0x007C, 1), true, true},
      {"status = command code", true, answer(0x007C, kBlock), true, true},
      {"busy", true, answer(0x007C, 2), true, false},
      {"checksum off by one", true, answer(0x007D), true, false},
      {"echo differs", true, badEcho, true, false},
      {"read failed", true, answer(0x007C), false, false},
      {"send never reached the device", false, answer(0x007C), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WireWatch watch(kZeros);
    watch.sent(block(0x6000), c.reached);
    watch.read(c.in, c.readOk);
    EXPECT_EQ(watch.blocksConfirmed(), c.confirmed ? 1u : 0u);
  }
}

TEST(WireWatch, AnUpdateIsCompleteOnlyWithEveryBlockThenTheMarkingSinceTheErase) {
  WireWatch watch(kZeros);
  auto confirmAllBlocks = [&] {
    for (std::uint32_t address = 0x6000; address < 0x20000; address += 16) {
      const Report out = block(address);
      unsigned sum = 0;
      for (std::size_t i = out::kH1; i <= out::kH4; ++i) sum += out[i];
      watch.sent(out, true);
      watch.read(answer(static_cast<std::uint16_t>(sum)), true);
    }
  };
  auto mark = [&](std::uint8_t value) {
    watch.sent(stateWrite(value), true);
    watch.read(echoOf(stateWrite(value)), true);
  };

  mark(1);
  EXPECT_FALSE(watch.completeVerifiedUpdate()) << "marking without blocks";

  confirmAllBlocks();
  EXPECT_EQ(watch.blocksConfirmed(), WireWatch::kBlocks);
  mark(0x88);
  EXPECT_FALSE(watch.completeVerifiedUpdate());
  mark(1);
  EXPECT_TRUE(watch.completeVerifiedUpdate());

  // Byte 254 read back as 1 counts as the marking; as 0x88, or from a read
  // whose send never reached the device, it does not.
  Report readBack{};
  H1(readBack) = 0x0A;
  H3(readBack) = 254;
  H4(readBack) = 1;
  readBack[out::kCommand] = 71;
  struct ReadBack {
    bool reached;
    std::uint8_t value;
    bool complete;
  };
  for (const ReadBack& r : {ReadBack{true, 1, true}, ReadBack{true, 0x88, false},
                            ReadBack{false, 1, false}}) {
    mark(0x88);
    watch.sent(readBack, r.reached);
    Report in{};
    in[in::kR1] = r.value;
    watch.read(in, true);
    EXPECT_EQ(watch.completeVerifiedUpdate(), r.complete)
        << int{r.value} << (r.reached ? " read back" : " from an old answer");
  }

  // A new erase request starts over.
  Report erase{};
  erase[out::kCommand] = kErase;
  watch.sent(erase, true);
  EXPECT_FALSE(watch.completeVerifiedUpdate());
  EXPECT_EQ(watch.blocksConfirmed(), 0u);
  mark(1);
  EXPECT_FALSE(watch.completeVerifiedUpdate());
}

}  // namespace
}  // namespace zk::test
