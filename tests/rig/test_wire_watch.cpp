// The rig's judge of a confirmed update, on hand-made reports: the fuzzer
// and the sweep rely on it to tell a told success from a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "device_contract.h"
#include "wire_watch.h"

namespace zk::test {
namespace {

using contract::Frame;
using namespace contract;

constexpr std::uint8_t kBlock = kWriteBlock;

// An image of zeros: the block for 0x6000 is header 00 60 00 1C and sixteen
// zeros, so its checksum is 0x007C.
const std::vector<std::uint8_t> kZeros(0x1A000, 0);

Frame block(std::uint32_t address) {
  Frame out{};
  out[kH1] = static_cast<std::uint8_t>(address >> 16);
  out[kH2] = static_cast<std::uint8_t>(address >> 8);
  out[kH3] = static_cast<std::uint8_t>(address);
  out[kH4] = 0x1C;
  out[kBlockFlagByte] = 0x22;
  out[kCommandByte] = kBlock;
  return out;
}

// The device's answer to a zero-data block: echo of zeros, checksum, status.
Frame answer(std::uint16_t checksum, std::uint8_t status = 0) {
  Frame in{};
  in[kR1] = static_cast<std::uint8_t>(checksum);
  in[kR1 + 1] = static_cast<std::uint8_t>(checksum >> 8);
  in[kStatusByte] = status;
  return in;
}

Frame stateWrite(std::uint8_t value) {
  Frame out{};
  out[kH1] = 0x0A;
  out[kH3] = 254;
  out[kH4] = 1;
  out[kD0] = value;
  out[kCommandByte] = kWrite;
  return out;
}

Frame echoOf(const Frame& out) {
  Frame in{};
  std::copy_n(out.begin() + kD0, kDataBytes, in.begin() + kE0);
  return in;
}

TEST(WireWatch, ConfirmsABlockOnlyOnADoneAnswerWithEchoAndChecksum) {
  struct Case {
    const char* what;
    bool reached;
    Frame in;
    bool readOk;
    bool confirmed;
  };
  Frame badEcho = answer(0x007C);
  badEcho[kE0] = 0x01;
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
      const Frame out = block(address);
      unsigned sum = 0;
      for (std::size_t i = kH1; i <= kH4; ++i) sum += out[i];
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
  Frame readBack{};
  readBack[kH1] = 0x0A;
  readBack[kH3] = 254;
  readBack[kH4] = 1;
  readBack[kCommandByte] = 71;
  struct ReadBack {
    bool reached;
    std::uint8_t value;
    bool complete;
  };
  for (const ReadBack& r :
       {ReadBack{true, 1, true}, ReadBack{true, 0x88, false}, ReadBack{false, 1, false}}) {
    mark(0x88);
    watch.sent(readBack, r.reached);
    Frame in{};
    in[kR1] = r.value;
    watch.read(in, true);
    EXPECT_EQ(watch.completeVerifiedUpdate(), r.complete)
        << int{r.value} << (r.reached ? " read back" : " from an old answer");
  }

  // A new erase request starts over.
  Frame erase{};
  erase[kCommandByte] = kErase;
  watch.sent(erase, true);
  EXPECT_FALSE(watch.completeVerifiedUpdate());
  EXPECT_EQ(watch.blocksConfirmed(), 0u);
  mark(1);
  EXPECT_FALSE(watch.completeVerifiedUpdate());
}

}  // namespace
}  // namespace zk::test
