// The simulated device on its own: raw reports in, answers out, checked
// against hand-computed bytes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "device_model/sim_device.h"

namespace zk::sim {
namespace {

using Block = std::array<std::uint8_t, kBlockBytes>;
using Frame = wire::Frame;

// The bytes by their names in the device's contract.
std::uint8_t& H1(Frame& f) { return f[wire::kHeader]; }
std::uint8_t& H2(Frame& f) { return f[wire::kHeader + 1]; }
std::uint8_t& H3(Frame& f) { return f[wire::kHeader + 2]; }
std::uint8_t& H4(Frame& f) { return f[wire::kHeader + 3]; }
// n counts from zero, so D(f, 0) is byte 5 and D(f, 15) is byte 20, the last one the checksum
// covers. The reference lets tests write through it.
std::uint8_t& D(Frame& f, std::size_t n) { return f[wire::kData + n]; }
// n counts from one here, unlike D. R1 to R4 lie in the four bytes before the data, and from R5 on
// the results share their bytes with the echo, so an answer of more than four results hides part
// of the echo.
std::uint8_t R(const Frame& f, std::size_t n) { return f[wire::kResult + n - 1]; }
std::uint8_t& Status(Frame& f) { return f[wire::kStatus]; }

// Sixteen different values, so a byte stored or echoed in the wrong place shows up. Their sum is
// 120 = 0x78, the figure the hand-computed checksums below build on.
Block counting() {
  Block b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// A host that writes its two buffers by hand, one transfer at a time.
class SimDeviceTest : public ::testing::Test {
 protected:
  // Sets only the command byte. Header, data and mark stay in `out` as the last call left them, so
  // a test sets whatever its command needs first, and can send the same frame again by calling
  // this twice.
  bool send(std::uint8_t command) {
    out[wire::kCommand] = command;
    return dev.SetFeature(out);
  }
  bool read() { return dev.GetFeature(in); }
  // A failed send skips the read, so `in` then still holds the earlier answer.
  bool run(std::uint8_t command) { return send(command) && read(); }

  void header(std::uint8_t h1, std::uint8_t h2, std::uint8_t h3, std::uint8_t h4) {
    H1(out) = h1;
    H2(out) = h2;
    H3(out) = h3;
    H4(out) = h4;
  }
  // Splits the address high byte first over H1 to H3: 0x1FFF0 becomes 01 FF F0. The defaults make
  // a block the device programs; the tests of refused blocks pass another kind or flag. The flag
  // lies outside bytes 1 to 20, so it has no part in the checksum.
  void setBlock(std::uint32_t address, const Block& data, std::uint8_t kind = kBlockKind,
                std::uint8_t flag = kBlockFlagValue) {
    header(static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
           static_cast<std::uint8_t>(address), kind);
    for (std::size_t i = 0; i < data.size(); ++i) D(out, i) = data[i];
    out[wire::kBlockMark] = flag;
  }
  // What the host expects back: the sum of bytes 1..20 as sent.
  unsigned hostChecksum() {
    // Taken from `out` as it is now, so call it before the buffer is changed for the next command.
    // Twenty bytes add up to at most 5100, which is why the mask cuts nothing off.
    unsigned sum = 0;
    for (std::size_t i = wire::kHeader; i < wire::kData + wire::kDataBytes; ++i) sum += out[i];
    return sum & 0xFFFF;
  }
  // Low byte first: R1 = 0x84 and R2 = 0x02 give 0x0284. The battery voltage comes the other way
  // round.
  unsigned answeredChecksum() const { return R(in, 1) + 256u * R(in, 2); }
  // Writes the simulated flash directly, so it takes no transfer, uses up no armed fault and
  // leaves `in` and `out` alone.
  void eraseImageArea() {
    std::fill(dev.flash.begin() + kImageStart, dev.flash.begin() + kImageEnd, 0xFF);
  }

  SimDevice dev;
  // Starts as zeros for each test and then keeps its contents between sends. Data bytes left from
  // an earlier command are sent again and come back in the echo.
  Frame out{};
  Frame in{};
};

TEST_F(SimDeviceTest, EepromWritesAndReadsBackWithinItsSize) {
  // For EEPROM commands H1 picks the target, H2 and H3 hold the address and H4 the number of
  // bytes: here three bytes at 250, 251 and 252.
  header(kEepromTarget, 0x00, 250, 3);
  D(out, 0) = 0xAA;
  D(out, 1) = 0xBB;
  D(out, 2) = 0xCC;
  ASSERT_TRUE(run(op::kWrite));
  // A write running past the end keeps what fits.
  header(kEepromTarget, 0x00, 255, 4);
  // Four bytes were announced at 255, the last address, so only this first one has a place.
  D(out, 0) = 0x42;
  ASSERT_TRUE(run(op::kWrite));

  // Twenty asked, twelve answered; beyond byte 255 reads as erased.
  for (std::size_t i = 0; i < wire::kDataBytes; ++i) D(out, i) = 0x5A;
  // The data bytes were just filled with 0x5A so that echo can be told from result: the answer
  // covers R1 to R12 and 0x5A must show right after it.
  header(kEepromTarget, 0x00, 248, 20);
  ASSERT_TRUE(run(op::kReadEeprom));
  // Addresses 248 to 259 in order: two erased bytes, the three written at 250, erased 253, the
  // firmware state 0x01 at 254, 0x42 at 255, then four from beyond the end.
  const std::vector<std::uint8_t> expected = {0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xFF,
                                              0x01, 0x42, 0xFF, 0xFF, 0xFF, 0xFF};
  for (std::size_t n = 1; n <= 12; ++n) EXPECT_EQ(R(in, n), expected[n - 1]) << "R" << n;
  // Past R12 the answer is the echo again.
  EXPECT_EQ(in[wire::kResult + 12], 0x5A);
  EXPECT_EQ(dev.firmwareState(), 0x01);
}

// The selector carries address bits 8 to 10, shifted left by one and added to 0xA0: 0x0300 has
// page 3, so 0xA0 + 6 = 0xA6, and 0x07FF has page 7, so 0xAE. An address below 256, such as 252,
// keeps 0xA0.
struct SelectorCase {
  std::uint16_t address;
  std::uint8_t selector;
};
// GoogleTest finds this by its name and signature and prints the address of a case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const SelectorCase& c, std::ostream* os) { *os << "address " << c.address; }

class SerialEepromSelector : public SimDeviceTest,
                             public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(SerialEepromSelector, WritesLandAtTheSelectedAddress) {
  const auto [address, selector] = GetParam();
  header(selector, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 2);
  D(out, 0) = 0x33;
  D(out, 1) = 0x11;
  // Kept to show that a write to the serial EEPROM does not also land in the device's other
  // EEPROM.
  const auto eepromBefore = dev.eeprom;
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(dev.serialEeprom[address], 0x33);
  // At the last address the second byte has no place to go, and indexing it here would read past
  // the end of the array.
  if (address + 1u < kSerialEepromSize) {
    EXPECT_EQ(dev.serialEeprom[address + 1u], 0x11);
  }
  EXPECT_EQ(dev.eeprom, eepromBefore);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SerialEepromSelector,
                         ::testing::Values(SelectorCase{252, 0xA0}, SelectorCase{0x0300, 0xA6},
                                           SelectorCase{0x07FF, 0xAE}));

// A write to an unknown target gets the same echo and status 0 as one that was stored, so the host
// cannot tell from the answer that nothing was kept. The targets include 0xA1, one off the
// selector 0xA0, and 0xB0, just past the highest selector 0xAE.
TEST_F(SimDeviceTest, WritesToOtherTargetsAreIgnoredButAnswered) {
  const auto eeprom = dev.eeprom;
  const auto serialEeprom = dev.serialEeprom;
  for (std::uint8_t target : {0x00, 0xA1, 0xB0, 0x0B}) {
    header(target, 0x00, 0x10, 1);
    D(out, 0) = 0x77;
    ASSERT_TRUE(run(op::kWrite));
    EXPECT_EQ(in[wire::kData], 0x77);
    EXPECT_EQ(Status(in), 0);
  }
  EXPECT_EQ(dev.eeprom, eeprom);
  EXPECT_EQ(dev.serialEeprom, serialEeprom);
}

// The commands run in a fixed order because each check relies on what the one before left in the
// answer buffer. A command overwrites only the results it produces, so older bytes stay visible
// beside the new ones.
TEST_F(SimDeviceTest, IdentityCommandsAnswerAndLeaveOtherResultBytesAsTheyWere) {
  dev.battery = 3296;                                                   // 0x0CE0
  for (std::size_t i = 0; i < wire::kDataBytes; ++i) D(out, i) = 0xEE;  // stale data to echo

  ASSERT_TRUE(run(op::kReadSerial));
  const std::array<std::uint8_t, 12> serialBytes = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB,
                                                    0xED, 0x0F, 0x10, 0x32, 0x54, 0x76};
  for (std::size_t n = 1; n <= 12; ++n) EXPECT_EQ(R(in, n), serialBytes[n - 1]) << "R" << n;
  // The serial number overlays the echo from byte 5 on; the rest is echo.
  EXPECT_EQ(in[wire::kResult + 12], 0xEE);

  ASSERT_TRUE(run(op::kReadBattery));
  // High byte first: 3296 is 0x0CE0, so R1 is 0x0C and R2 is 0xE0.
  EXPECT_EQ(R(in, 1), 0x0C);
  EXPECT_EQ(R(in, 2), 0xE0);
  EXPECT_EQ(R(in, 3), 0x65);  // still the serial number's

  // With this header the command answers the version text in R1 to R5; the header used further
  // down gets no version.
  header(0xFF, 0xFF, 0xFF, 0x00);
  ASSERT_TRUE(run(op::kReadVersion));
  EXPECT_EQ(std::string(in.begin() + wire::kResult, in.begin() + wire::kResult + 5), "F1.26");

  // The service variant of the same code answers no version (R5 is under
  // the echo, so only R1-R4 show the earlier answer).
  dev.setVersion("X9.99");
  header(0x00, 0x60, 0x01, 0x00);
  ASSERT_TRUE(run(op::kReadVersion));
  EXPECT_EQ(std::string(in.begin() + wire::kResult, in.begin() + wire::kResult + 4), "F1.2");

  ASSERT_TRUE(run(op::kReadOptionState));
  EXPECT_EQ(R(in, 4), kWriteBitsSet);
  // Only R4 belongs to this command; the 'F' in R1 is still from the version answered earlier.
  EXPECT_EQ(R(in, 1), 'F');

  // Both memories are copied first because the command is answered like the others, and only a
  // comparison shows that it changed nothing.
  const auto eeprom = dev.eeprom;
  const auto flash = dev.flash;
  header(0x82, 0x00, 0x00, 0x00);
  ASSERT_TRUE(run(op::kWriteNumber));
  EXPECT_EQ(dev.eeprom, eeprom);
  EXPECT_EQ(dev.flash, flash);
  EXPECT_EQ(dev.serial, serialBytes);
}

TEST_F(SimDeviceTest, ReadWithoutNewCommandRepeatsTheAnswer) {
  ASSERT_TRUE(run(op::kReadBattery));
  const Frame first = in;
  // Cleared so that the bytes compared next must come from the second read and not from the first.
  in.fill(0);
  ASSERT_TRUE(read());
  EXPECT_EQ(in, first);
}

// The erase needs 0x0C and 0x34 in H1 and H2 and reports success as FF FF in R1 and R2. The byte
// just below the image, which is 0x00 from the start, shows that the erased range begins exactly
// at kImageStart.
TEST_F(SimDeviceTest, EraseClearsOnlyTheImageArea) {
  header(0x0C, 0x34, 0x00, 0x00);
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(R(in, 1), 0xFF);
  EXPECT_EQ(R(in, 2), 0xFF);
  EXPECT_EQ(dev.flash[kImageStart - 1], 0x00);
  for (std::uint32_t a = kImageStart; a < kImageEnd; ++a) ASSERT_EQ(dev.flash[a], 0xFF) << a;

  // Without its keys nothing is erased, and the answer says so.
  dev.flash[0x8000] = 0x12;
  // One key byte is off by one. The 0x12 planted inside the image area must survive, since after
  // the first erase the area holds 0xFF and a second one would otherwise go unnoticed.
  header(0x0C, 0x35, 0x00, 0x00);
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(R(in, 1), 0x00);
  EXPECT_EQ(R(in, 2), 0x00);
  EXPECT_EQ(dev.flash[0x8000], 0x12);
}

// The keys are 0x02 in D1, 0xAA in D2 and 0x77 in D12, and all three must be there. Unlike the
// image erase, this also clears the flash below kImageStart, so the loop starts from address 0.
TEST_F(SimDeviceTest, EraseChipNeedsItsKeysAndClearsAllOfFlash) {
  for (std::size_t i = 0; i < wire::kDataBytes; ++i) D(out, i) = 0;
  D(out, 1) = 0x02;
  D(out, 2) = 0xAA;
  ASSERT_TRUE(run(op::kEraseChip));  // D12 missing
  EXPECT_EQ(dev.flash[0], 0x00);
  D(out, 12) = 0x77;
  ASSERT_TRUE(run(op::kEraseChip));
  for (std::uint32_t a = 0; a < kFlashSize; ++a) ASSERT_EQ(dev.flash[a], 0xFF) << a;
}

TEST_F(SimDeviceTest, BlockOnErasedFlashProgramsAndAnswersItsChecksum) {
  eraseImageArea();
  // The last sixteen bytes of the image area, so the block ends exactly at its upper edge, and all
  // three address bytes are non-zero and count in the checksum.
  setBlock(0x1FFF0, counting());
  ASSERT_TRUE(run(op::kWriteBlock));
  // 01 FF F0 1C plus 0..15: 0x20C + 0x78.
  EXPECT_EQ(R(in, 1), 0x84);
  EXPECT_EQ(R(in, 2), 0x02);
  EXPECT_EQ(answeredChecksum(), hostChecksum());
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    EXPECT_EQ(dev.flash[0x1FFF0 + i], i);
    EXPECT_EQ(in[wire::kData + i], i) << "echo " << i;
  }
}

// Programming can turn a 1 bit into 0 but not back, so the flash ends up with old AND new: 0x3C &
// 0xA5 = 0x24. The answered checksum is taken from the flash read back, which is how the host
// learns that the block did not take.
TEST_F(SimDeviceTest, BlockOverUnerasedFlashOnlyClearsBits) {
  std::fill(dev.flash.begin() + 0x6000, dev.flash.begin() + 0x6010, 0x3C);
  Block data;
  data.fill(0xA5);
  setBlock(0x6000, data);
  ASSERT_TRUE(run(op::kWriteBlock));
  for (std::size_t i = 0; i < kBlockBytes; ++i) EXPECT_EQ(dev.flash[0x6000 + i], 0x24);
  // 00 60 00 1C plus sixteen 0x24 read back.
  EXPECT_EQ(answeredChecksum(), 0x02BCu);
  // The host expects 0x7C + 16 * 0xA5 = 0x0ACC and gets 0x7C + 16 * 0x24 = 0x02BC.
  EXPECT_NE(answeredChecksum(), hostChecksum());
  // Sending the same block again cannot repair it.
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(dev.flash[0x6000], 0x24);
}

// The other rule the contract allows: the sum of the bytes received. A
// block over unerased flash, or one that did not program at all, is
// confirmed all the same.
TEST_F(SimDeviceTest, ChecksumOfTheBytesReceivedConfirmsWhateverTheFlashHolds) {
  dev.checksumRule = SimDevice::ChecksumRule::DataReceived;
  std::fill(dev.flash.begin() + 0x6000, dev.flash.begin() + 0x6010, 0x3C);
  Block data;
  data.fill(0xA5);
  setBlock(0x6000, data);
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(dev.flash[0x6000], 0x24);
  // 00 60 00 1C plus sixteen 0xA5 as sent.
  EXPECT_EQ(answeredChecksum(), 0x0ACCu);
  EXPECT_EQ(answeredChecksum(), hostChecksum());

  EXPECT_EQ(dev.blocksConfirmedUnwritten(), 0);  // it programmed, if over old bits

  // With the write bits clear the block is not programmed and 0x7001 keeps its old content, yet
  // under this rule the checksum still matches. Such blocks are counted by
  // blocksConfirmedUnwritten.
  dev.writeBits = false;
  setBlock(0x7000, counting());
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(dev.flash[0x7001], oldFirmwareByte(0x7001));
  EXPECT_EQ(answeredChecksum(), hostChecksum());
  EXPECT_EQ(dev.blocksConfirmedUnwritten(), 1);  // what the tests' judge may not blame on the host

  // An armed wrong checksum is the right one plus one, under this rule too.
  dev.wrongNextChecksums(1);
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(answeredChecksum(), hostChecksum() + 1);
}

// The hook sees every transfer first, and a fault armed in it hits that
// transfer.
TEST_F(SimDeviceTest, BeforeTransferSeesEachTransferFirst) {
  // Pairs of transfer kind and command code, in the order the hook was called.
  std::vector<std::pair<TransferKind, int>> seen;
  dev.beforeTransfer = [&](TransferKind kind, std::uint8_t command) {
    seen.emplace_back(kind, command);
    // The size is 3 while the third transfer, the send of kReadSerial, is still ahead. The failure
    // armed here must hit that very send, which holds only if the hook runs before the device
    // looks at its armed faults.
    if (seen.size() == 3) dev.failNextSends(1);
  };
  EXPECT_TRUE(run(op::kReadBattery));
  EXPECT_FALSE(send(op::kReadSerial));
  EXPECT_TRUE(read());
  // The last read is listed under kReadBattery because the send of kReadSerial failed and never
  // reached the device: a read is named after the last command received, not the last one tried.
  EXPECT_EQ(seen,
            (std::vector<std::pair<TransferKind, int>>{{TransferKind::Send, op::kReadBattery},
                                                       {TransferKind::Read, op::kReadBattery},
                                                       {TransferKind::Send, op::kReadSerial},
                                                       {TransferKind::Read, op::kReadBattery}}));
}

// One way for a block to be refused, with the checksum the device must answer for it. `checksum`
// is worked out by hand, so it does not depend on the device's own arithmetic.
struct UnprogrammedCase {
  const char* name;
  std::uint32_t address;
  std::uint8_t kind;
  std::uint8_t flag;
  bool writeBits;
  unsigned checksum;  // header sum plus the flash read back
};
void PrintTo(const UnprogrammedCase& c, std::ostream* os) { *os << c.name; }

class UnprogrammedBlock : public SimDeviceTest,
                          public ::testing::WithParamInterface<UnprogrammedCase> {};

// A refused block still gets a full echo, so the echo alone would pass for success. The answered
// checksum is what gives the refusal away, since it is taken from the flash and the flash did not
// change.
TEST_P(UnprogrammedBlock, LeavesFlashAndAnswersWhatIsThere) {
  const UnprogrammedCase& c = GetParam();
  eraseImageArea();
  dev.writeBits = c.writeBits;
  // Copied after the erase, so the comparison covers the whole flash and would also catch a write
  // to the wrong address.
  const auto before = dev.flash;
  setBlock(c.address, counting(), c.kind, c.flag);
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(dev.flash, before);
  EXPECT_EQ(answeredChecksum(), c.checksum);
  EXPECT_NE(answeredChecksum(), hostChecksum());
  for (std::size_t i = 0; i < kBlockBytes; ++i) EXPECT_EQ(in[wire::kData + i], i);
}

// Each checksum is the header sum plus sixteen bytes read back. For noFlag that is 0x7C + 16 *
// 0xFF = 0x106C. Below the image the flash holds zeros, so only the header 5F + F0 + 1C = 0x016B
// is left. Addresses past the end of flash read as 0xFF: straddlesEnd is 0x0214 + 0x0FF0 = 0x1204.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnprogrammedBlock,
    ::testing::Values(UnprogrammedCase{"wrongKind", 0x6000, 0x1B, 0x22, true, 0x106B},
                      UnprogrammedCase{"noFlag", 0x6000, 0x1C, 0x00, true, 0x106C},
                      UnprogrammedCase{"writeBitsClear", 0x6000, 0x1C, 0x22, false, 0x106C},
                      UnprogrammedCase{"belowImage", 0x5FF0, 0x1C, 0x22, true, 0x016B},
                      UnprogrammedCase{"straddlesEnd", 0x1FFF8, 0x1C, 0x22, true, 0x1204},
                      UnprogrammedCase{"pastFlash", 0x20000, 0x1C, 0x22, true, 0x100E}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, WriteBitsAreClearedAndSetOnlyWithTheirKeys) {
  eraseImageArea();
  // Clearing the write bits works here with a frame of zeros, while setting them again takes the
  // header byte 0x1F and four data bytes.
  ASSERT_TRUE(run(op::kEraseOptionBits));
  ASSERT_TRUE(run(op::kReadOptionState));
  EXPECT_EQ(R(in, 4), 0x00);

  out.fill(0);
  header(0x1F, 0x00, 0x00, 0x00);
  D(out, 0) = 0x01;
  D(out, 1) = 0x01;
  D(out, 2) = 0xBB;
  ASSERT_TRUE(run(op::kSetWriteBits));  // D12 missing
  EXPECT_FALSE(dev.writeBits);
  D(out, 12) = 0x99;
  ASSERT_TRUE(run(op::kSetWriteBits));
  ASSERT_TRUE(run(op::kReadOptionState));
  EXPECT_EQ(R(in, 4), kWriteBitsSet);

  // Shows that the bits matter beyond what the state command reports: once they are set again, a
  // block is programmed up to its last byte.
  setBlock(0x6000, counting());
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(dev.flash[0x600F], 0x0F);
}

// A command takes effect when it is sent, without waiting for a read, so the EEPROM can be checked
// right after each send. sendsOf counts attempts and receivedOf only what arrived, which is why
// they end at 2 and 1.
TEST_F(SimDeviceTest, FailedSendsDoNotReachTheDevice) {
  dev.failNextSends(1);
  header(kEepromTarget, 0x00, 0x20, 1);
  D(out, 0) = 0x99;
  EXPECT_FALSE(send(op::kWrite));
  EXPECT_EQ(dev.eeprom[0x20], 0xFF);
  EXPECT_TRUE(send(op::kWrite));
  EXPECT_EQ(dev.eeprom[0x20], 0x99);
  EXPECT_EQ(dev.sendsOf(op::kWrite), 2);
  EXPECT_EQ(dev.receivedOf(op::kWrite), 1);
}

TEST_F(SimDeviceTest, FailedReadsLeaveTheHostBufferAlone) {
  ASSERT_TRUE(send(op::kReadBattery));
  dev.failNextReads(2);
  // These two values stand for what the host had in its buffer; a failed read must change neither,
  // or a host could take leftovers for an answer.
  Status(in) = 2;
  in[wire::kResult] = 0x55;
  EXPECT_FALSE(read());
  EXPECT_FALSE(read());
  EXPECT_EQ(Status(in), 2);
  EXPECT_EQ(in[wire::kResult], 0x55);
  // The failed reads did not use up the answer: the third read gets it without a new command.
  EXPECT_TRUE(read());
  EXPECT_EQ(R(in, 1), 0x0E);  // 3662 = 0x0E4E
}

// Each successful read takes its status from the first source that has one: the script of the
// current command, then the common script, then defaultStatus. A script for another command waits
// until that command is sent.
TEST_F(SimDeviceTest, StatusScriptsPerCommandThenNextThenDefault) {
  dev.scriptStatusFor(op::kReadBattery, {5, kStatusCommandCode});
  dev.scriptStatusFor(op::kReadSerial, {7});
  dev.scriptStatusNext({1, kStatusUntouched});

  ASSERT_TRUE(send(op::kReadBattery));
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(read());
    seen.push_back(Status(in));
  }
  // 5 and the command's own code come from the battery's script; with that used up, the 1 is the
  // first entry of the common one.
  EXPECT_EQ(seen, (std::vector<int>{5, op::kReadBattery, 1}));

  Status(in) = 4;  // the host's preset survives an answer that leaves byte 24
  ASSERT_TRUE(read());
  EXPECT_EQ(Status(in), 4);
  EXPECT_EQ(R(in, 1), 0x0E);

  ASSERT_TRUE(read());
  EXPECT_EQ(Status(in), 0);
  ASSERT_TRUE(run(op::kReadSerial));
  EXPECT_EQ(Status(in), 7);

  // Unlike a script, the default is not used up, so every further read reports 5.
  dev.defaultStatus = 5;  // busy for good
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(read());
    EXPECT_EQ(Status(in), 5);
  }
}

TEST_F(SimDeviceTest, CorruptedEchoHitsOnlyWritesAndNotWhatIsWritten) {
  dev.corruptNextEchoes(1);
  D(out, 0) = 0x5A;
  ASSERT_TRUE(run(op::kReadBattery));  // not a write: echo intact, knob kept
  EXPECT_EQ(in[wire::kData], 0x5A);

  header(kEepromTarget, 0x00, 0x30, 1);
  ASSERT_TRUE(run(op::kWrite));
  // A corrupted byte is inverted: 0x5A ^ 0xFF = 0xA5. The EEPROM gets the byte as sent, so only
  // the answer is wrong.
  EXPECT_EQ(in[wire::kData], 0xA5);
  EXPECT_EQ(dev.eeprom[0x30], 0x5A);
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(in[wire::kData], 0x5A);

  // The last echoed byte alone (byte 20), then all sixteen.
  for (std::size_t i = 0; i < wire::kDataBytes; ++i) D(out, i) = static_cast<std::uint8_t>(i);
  // The second argument picks the echoed byte, counted from zero: 15 is D15, which is byte 5 + 15
  // = 20 of the frame. Without it the first byte is hit, as above.
  dev.corruptNextEchoes(1, 15);
  ASSERT_TRUE(run(op::kWrite));
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(in[wire::kData + i], i);
  EXPECT_EQ(in[20], 15 ^ 0xFF);
  dev.corruptNextEchoes(1, SimDevice::kAllEchoBytes);
  ASSERT_TRUE(run(op::kWrite));
  for (std::size_t i = 0; i < wire::kDataBytes; ++i) EXPECT_EQ(in[wire::kData + i], i ^ 0xFF);
}

// Each fault is armed for one use, and the same kind of command right after it must work again. A
// failed erase leaves the flash alone, while a wrong checksum falsifies only the answer: 0x00F4
// becomes 0x00F5 and the block is still programmed.
TEST_F(SimDeviceTest, WrongChecksumAndEraseFailureLastTheirCount) {
  dev.failNextErases(1);
  header(0x0C, 0x34, 0x00, 0x00);
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(R(in, 1), 0x00);
  EXPECT_EQ(dev.flash[0x6000], oldFirmwareByte(0x6000));
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(R(in, 1), 0xFF);

  dev.wrongNextChecksums(1);
  setBlock(0x6000, counting());
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(answeredChecksum(), hostChecksum() + 1);
  EXPECT_EQ(dev.flash[0x6001], 0x01);  // programmed all the same
  setBlock(0x6010, counting());
  ASSERT_TRUE(run(op::kWriteBlock));
  EXPECT_EQ(answeredChecksum(), hostChecksum());
}

TEST_F(SimDeviceTest, TransfersMustMatchTheReportLengthAndId) {
  EXPECT_EQ(dev.FeatureReportByteLength(), 25);
  EXPECT_FALSE(dev.SetFeature(std::span(out).first(24)));
  EXPECT_FALSE(dev.GetFeature(std::span(in).first(0)));
  out[wire::kReportId] = 1;
  EXPECT_FALSE(send(op::kReadBattery));
  // The id goes back to 0, or every later send from `out` would be refused for it.
  out[wire::kReportId] = 0;

  // From here on the device expects 30 bytes, so the ordinary 25-byte frame is too short and the
  // wider buffer is the one accepted.
  dev.reportLength = 30;
  std::array<std::uint8_t, 30> wide{};
  wide[wire::kCommand] = op::kReadBattery;
  EXPECT_FALSE(send(op::kReadBattery));
  EXPECT_TRUE(dev.SetFeature(wide));
  // Filled with 0x77 to tell bytes the read writes from bytes it leaves. The id is then set to 0
  // again, since the fill overwrote it too.
  wide.fill(0x77);
  wide[wire::kReportId] = 0;
  EXPECT_TRUE(dev.GetFeature(wide));
  EXPECT_EQ(wide[wire::kResult], 0x0E);
  EXPECT_EQ(wide[29], 0x00);  // padding past the 25 bytes the device fills

  // Lets the 25-byte frames through although the device still expects 30.
  dev.acceptShortTransfers = true;
  EXPECT_TRUE(run(op::kReadOptionState));
  EXPECT_EQ(R(in, 4), kWriteBitsSet);
}

TEST_F(SimDeviceTest, DisappearsAfterItsTransfersAndComesBack) {
  int disconnects = 0;
  dev.onDisconnect = [&] { ++disconnects; };
  // The third transfer still succeeds, and the device is gone as soon as it is done, so
  // onDisconnect has already run when that send returns.
  dev.disappearAfter(3);
  EXPECT_TRUE(send(op::kReadBattery));
  EXPECT_TRUE(read());
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(send(op::kReadBattery));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(dev.present());
  EXPECT_FALSE(read());
  EXPECT_FALSE(send(op::kReadBattery));
  // Unplugging a device that is already gone does not announce it a second time.
  dev.unplug();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(dev.FeatureReportByteLength(), 25);

  dev.reconnect();
  EXPECT_TRUE(dev.present());
  ASSERT_TRUE(read());  // a fresh answer buffer
  EXPECT_EQ(R(in, 1), 0x00);
  EXPECT_TRUE(run(op::kReadBattery));
  EXPECT_EQ(R(in, 1), 0x0E);
}

TEST_F(SimDeviceTest, InputReportIsEmittedOnCueWhilePresent) {
  std::vector<std::vector<std::uint8_t>> emitted;
  dev.onInputReport = [&](std::span<const std::uint8_t> bytes) {
    emitted.emplace_back(bytes.begin(), bytes.end());
  };
  // Counted in transfers: the report comes with the second one, the read, and only once. A later
  // read brings no other.
  dev.emitInputReportAfter(2, {0x00, 0x01, 0x02});
  ASSERT_TRUE(send(op::kReadBattery));
  EXPECT_TRUE(emitted.empty());
  ASSERT_TRUE(read());
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], (std::vector<std::uint8_t>{0x00, 0x01, 0x02}));
  ASSERT_TRUE(read());
  EXPECT_EQ(emitted.size(), 1u);

  // An absent device emits nothing, even when told to directly.
  dev.unplug();
  dev.emitInputReport({0x00});
  EXPECT_EQ(emitted.size(), 1u);
}

// What is left of each armed fault, as the demo's panel shows it, and one
// call that disarms them all.
TEST_F(SimDeviceTest, ArmedFaultsCountDownAndAreDisarmedAtOnce) {
  dev.scriptStatusNext({5, 5, 5});
  dev.scriptStatusFor(op::kReadBattery, {5});
  dev.failNextSends(2);
  dev.failNextReads(1);
  dev.corruptNextEchoes(4);
  dev.wrongNextChecksums(3);
  dev.failNextErases(1);
  dev.emitInputReportAfter(10, {0x00});
  dev.disappearAfter(20);
  dev.dropNextCommand(op::kErase);
  dev.answerNextLate(op::kWrite);
  dev.resetAfter(30, SimDevice::Reset::Silent);
  const auto armed = [&] {
    const SimDevice::ArmedFaults a = dev.armedFaults();
    return std::vector<int>{a.busyStatuses,   a.failedSends,  a.failedReads,   a.corruptEchoes,
                            a.wrongChecksums, a.failedErases, a.inputReportIn, a.vanishIn,
                            a.dropsArmed,     a.lateArmed,    a.resetIn};
  };
  // The four busy statuses are three from the common script and one from the battery's own. The
  // three countdowns are counted in transfers, the other entries in uses.
  EXPECT_EQ(armed(), (std::vector<int>{4, 2, 1, 4, 3, 1, 10, 20, 1, 1, 30}));

  EXPECT_FALSE(send(op::kReadBattery));
  EXPECT_FALSE(send(op::kReadBattery));
  EXPECT_FALSE(read());
  EXPECT_TRUE(run(op::kReadBattery));
  EXPECT_EQ(Status(in), 5);  // the battery's own script
  // Five transfers have passed: two failed sends, one failed read, one send and one read that
  // worked. Failed ones count too, so 10, 20 and 30 are now 5, 15 and 25. The echo, checksum and
  // erase faults are untouched, as no command they apply to was sent.
  EXPECT_EQ(armed(), (std::vector<int>{3, 0, 0, 4, 3, 1, 5, 15, 1, 1, 25}));

  dev.disarmFaults();
  // A countdown that is not armed reads -1, while a used-up or disarmed count reads 0.
  EXPECT_EQ(armed(), (std::vector<int>{0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1}));
  // Thirty commands are sixty transfers, well past the largest countdown of 25 that was left, so a
  // countdown still running would strike here.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(run(op::kReadBattery)) << i;
  EXPECT_EQ(Status(in), 0);
  EXPECT_TRUE(dev.present());
}

TEST_F(SimDeviceTest, RecordsEveryTransferInOrder) {
  out[wire::kCommand] = op::kReadBattery;
  ASSERT_TRUE(dev.SetFeature(out));
  ASSERT_TRUE(dev.GetFeature(in));
  // Copied because the next read, though it fails, works on the same `in`, whose status byte is
  // changed first.
  const Frame answer = in;
  dev.failNextReads(1);
  Status(in) = 3;
  ASSERT_FALSE(dev.GetFeature(in));

  const auto& t = dev.transfers();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].kind, TransferKind::Send);
  EXPECT_EQ(t[0].bytes, std::vector<std::uint8_t>(out.begin(), out.end()));
  EXPECT_TRUE(t[0].ok);
  EXPECT_EQ(t[1].kind, TransferKind::Read);
  EXPECT_EQ(t[1].bytes, std::vector<std::uint8_t>(answer.begin(), answer.end()));
  EXPECT_EQ(t[1].command, op::kReadBattery);
  EXPECT_FALSE(t[2].ok);
  // A failed read is recorded with the buffer as the host passed it in, so the record does not
  // show an answer that was not given.
  EXPECT_EQ(t[2].bytes[wire::kStatus], 3);  // the host's preset, not an answer
  EXPECT_EQ(t[2].length, 25u);
  EXPECT_EQ(dev.sends(), 1);
  EXPECT_EQ(dev.reads(), 2);
  EXPECT_EQ(dev.readsOf(op::kReadBattery), 2);
  EXPECT_EQ(dev.sentOf(op::kReadBattery).size(), 1u);
  EXPECT_TRUE(dev.sentOf(op::kReadSerial).empty());

  // Stops only the list of transfers; the counters go on, so reads() rises to 3 while the list
  // stays at three entries.
  dev.recording = false;
  ASSERT_TRUE(run(op::kReadSerial));
  EXPECT_EQ(dev.transfers().size(), 3u);
  EXPECT_EQ(dev.sendsOf(op::kReadSerial), 1);
  EXPECT_EQ(dev.reads(), 3);

  // Empties the list and also resets the counters, including those kept for each command.
  dev.clearRecording();
  EXPECT_TRUE(dev.transfers().empty());
  EXPECT_EQ(dev.sends() + dev.reads() + dev.sendsOf(op::kReadSerial), 0);
}

// The result is an address in flash, not an offset into the image: a difference at offset 0x1234
// is reported as 0x6000 + 0x1234 = 0x7234. Nothing is returned when all bytes match.
TEST_F(SimDeviceTest, FirstFlashDifferenceFindsTheFirstWrongByte) {
  std::vector<std::uint8_t> image(kImageEnd - kImageStart, 0xFF);
  eraseImageArea();
  EXPECT_EQ(firstFlashDifference(dev, image), std::nullopt);
  dev.flash[0x1234 + kImageStart] = 0xFE;
  dev.flash[0x2000 + kImageStart] = 0xFE;
  EXPECT_EQ(firstFlashDifference(dev, image), 0x1234u + kImageStart);
  image.push_back(0xFF);  // runs one byte past flash
  // Both planted differences are removed so that the one byte past the end is the only thing left
  // to report. It counts as a difference at kFlashSize although it is 0xFF.
  dev.flash[0x1234 + kImageStart] = 0xFF;
  dev.flash[0x2000 + kImageStart] = 0xFF;
  EXPECT_EQ(firstFlashDifference(dev, image), kFlashSize);
}

// ---- How a device may differ from the plain one.

// A host that reads one EEPROM byte at a time, with the device's time in
// its hands.
class DeviceVariantTest : public SimDeviceTest {
 protected:
  DeviceVariantTest() {
    // The device takes its time from `now`, which moves only when a test sets it, so busy periods
    // can be tested to the microsecond without waiting.
    dev.clock = [this] { return now; };
    // Called for commands the device carries out, not for those it merely receives. Comparing
    // `executed` with receivedOf is how the tests tell a dropped or held command from one that
    // ran.
    dev.onExecuted = [this](const SimDevice::Executed& e) {
      executed.push_back(e.command[wire::kCommand]);
    };
  }
  void eepromAt(std::uint8_t address, std::uint8_t count = 1) {
    header(kEepromTarget, 0x00, address, count);
  }
  bool readByte(std::uint8_t address) {
    eepromAt(address);
    return run(op::kReadEeprom);
  }
  // Only fills the buffer; the test sends it with kWrite. The value stays in D0 afterwards and is
  // echoed by later commands until it is overwritten.
  void writeByte(std::uint8_t address, std::uint8_t value) {
    eepromAt(address);
    D(out, 0) = value;
  }
  void eraseKeys() { header(0x0C, 0x34, 0x00, 0x00); }

  std::chrono::microseconds now{0};
  std::vector<std::uint8_t> executed;
};

TEST_F(DeviceVariantTest, ClearedBufferIsHandedOutOnceAndNotWhileBusy) {
  dev.answerBuffer = SimDevice::AnswerBuffer::ClearedAfterRead;
  ASSERT_TRUE(run(op::kReadSerial));
  EXPECT_EQ(R(in, 1), 0x21);
  ASSERT_TRUE(read());
  // The first read took the answer and cleared the buffer, so a second read without a new command
  // gets zeros. In the default mode it would get the same answer again.
  EXPECT_EQ(in, Frame{});  // zeros, status 0 included

  // A busy read hands nothing out for good: the answer is still there.
  dev.scriptStatusNext({5});
  ASSERT_TRUE(run(op::kReadBattery));
  EXPECT_EQ(Status(in), 5);
  EXPECT_EQ(R(in, 1), 0x0E);
  ASSERT_TRUE(read());
  EXPECT_EQ(R(in, 1), 0x0E);
  // Results a command does not produce are zeros now, not the serial's.
  EXPECT_EQ(R(in, 3), 0x00);
  ASSERT_TRUE(read());
  EXPECT_EQ(R(in, 1), 0x00);
}

// One slow command paired with one policy for commands that arrive while it is being worked on.
struct BusyCase {
  const char* name;
  bool erase;  // else an EEPROM write
  SimDevice::WhileBusy commands;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class SlowCommand : public DeviceVariantTest, public ::testing::WithParamInterface<BusyCase> {
 protected:
  // Sends the slow command; true when its effect is there at once.
  bool sendSlow() {
    const BusyCase& c = GetParam();
    if (c.erase) {
      eraseKeys();
      send(op::kErase);
      // One byte is enough to show that the erase happened on the send, before the busy period is
      // over.
      return dev.flash[kImageStart] == 0xFF;
    }
    writeByte(0x40, 0x5A);
    send(op::kWrite);
    return dev.eeprom[0x40] == 0x5A;
  }
  // What marks the slow command's own answer: FF FF for a successful erase, the echoed 0x5A for
  // the EEPROM write.
  bool slowAnswer() const {
    return GetParam().erase ? R(in, 1) == 0xFF && R(in, 2) == 0xFF : in[wire::kData] == 0x5A;
  }
  std::uint8_t slowCode() const { return GetParam().erase ? op::kErase : op::kWrite; }
};

// While it works the device answers busy over the answer before; what
// becomes of a command sent meanwhile is its policy.
TEST_P(SlowCommand, AnswersBusyForItsPeriodAndTreatsCommandsByItsPolicy) {
  using namespace std::chrono_literals;
  const BusyCase& c = GetParam();
  SimDevice::BusyPeriod& period = c.erase ? dev.eraseBusy : dev.eepromBusy;
  period = {250ms, c.commands};
  (c.erase ? dev.eepromBusy : dev.eraseBusy) = {1s, c.commands};  // the other: not involved
  // Gives R1 = 0x12 and R2 = 0x34, which neither the firmware state 0x01 nor an erase answer can
  // be mistaken for.
  dev.battery = 0x1234;
  // Puts a known 0x01 in the answer buffer, which must show through for as long as the device is
  // busy.
  ASSERT_TRUE(readByte(kFirmwareStateAddress));
  ASSERT_EQ(R(in, 1), 0x01);

  ASSERT_TRUE(sendSlow()) << "its effect is at once";
  // The busy period outranks a scripted status, here 0, but the script entry is consumed all the
  // same.
  dev.scriptStatusNext({0});
  ASSERT_TRUE(read());
  EXPECT_EQ(Status(in), dev.busyStatus);
  EXPECT_EQ(R(in, 1), 0x01) << "the answer before";
  EXPECT_TRUE(dev.busy());
  EXPECT_EQ(dev.armedFaults().busyStatuses, 0) << "the scripted status was used up";
  // One microsecond before the end the device is still busy; at exactly 250 ms it no longer is.
  now = 249'999us;
  ASSERT_TRUE(read());
  EXPECT_EQ(Status(in), dev.busyStatus);

  // A command in the period.
  ASSERT_TRUE(run(op::kReadBattery));
  EXPECT_EQ(Status(in), dev.busyStatus);
  // The command was received under all three policies; they differ in what happens to it
  // afterwards, which is checked after the period ends.
  EXPECT_EQ(dev.receivedOf(op::kReadBattery), 1);
  now = 250ms;
  ASSERT_TRUE(read());
  EXPECT_FALSE(dev.busy());
  switch (c.commands) {
    // The battery command is lost without a trace: the status is 0 and the answer is that of the
    // slow command, so the status alone does not tell the host that its command was ignored.
    case SimDevice::WhileBusy::Dropped:
      EXPECT_EQ(Status(in), 0);
      EXPECT_TRUE(slowAnswer()) << "the slow command's answer, as if it answered the battery";
      EXPECT_NE(R(in, 1), 0x12);
      EXPECT_EQ(executed, (std::vector<std::uint8_t>{op::kReadEeprom, slowCode()}));
      break;
    // The held command runs once the period is over, and its answer replaces the slow command's.
    case SimDevice::WhileBusy::Deferred:
      EXPECT_EQ(Status(in), 0);
      EXPECT_EQ(R(in, 1), 0x12);
      EXPECT_EQ(R(in, 2), 0x34);
      EXPECT_EQ(executed,
                (std::vector<std::uint8_t>{op::kReadEeprom, slowCode(), op::kReadBattery}));
      break;
    // The refusal outlasts the busy period: reads keep saying busy until a new command is sent,
    // and that one runs normally.
    case SimDevice::WhileBusy::AnsweredBusy:
      EXPECT_EQ(Status(in), dev.busyStatus) << "refused, until the next command";
      EXPECT_TRUE(slowAnswer());
      EXPECT_EQ(executed, (std::vector<std::uint8_t>{op::kReadEeprom, slowCode()}));
      ASSERT_TRUE(run(op::kReadBattery));
      EXPECT_EQ(Status(in), 0);
      EXPECT_EQ(R(in, 1), 0x12);
      break;
  }

  // Left alone, the slow command's own answer comes at the period's end.
  sendSlow();
  // Added to the current time, since the clock already stands at 250 ms from the first half.
  now += 250ms;
  ASSERT_TRUE(read());
  EXPECT_EQ(Status(in), 0);
  EXPECT_TRUE(slowAnswer());
}

INSTANTIATE_TEST_SUITE_P(
    Policies, SlowCommand,
    ::testing::Values(BusyCase{"eraseDropped", true, SimDevice::WhileBusy::Dropped},
                      BusyCase{"eraseDeferred", true, SimDevice::WhileBusy::Deferred},
                      BusyCase{"eraseAnsweredBusy", true, SimDevice::WhileBusy::AnsweredBusy},
                      BusyCase{"eepromDropped", false, SimDevice::WhileBusy::Dropped},
                      BusyCase{"eepromDeferred", false, SimDevice::WhileBusy::Deferred},
                      BusyCase{"eepromAnsweredBusy", false, SimDevice::WhileBusy::AnsweredBusy}),
    [](const auto& info) { return std::string(info.param.name); });

// Quick commands, a refused erase and an EEPROM read are never slow.
TEST_F(DeviceVariantTest, OnlyAnEraseThatErasedAndEepromWritesAreSlow) {
  using namespace std::chrono_literals;
  // Both periods are on and the clock stands still, so any command that counts as slow shows a
  // busy status on its first read.
  dev.eraseBusy = {1s, SimDevice::WhileBusy::AnsweredBusy};
  dev.eepromBusy = {1s, SimDevice::WhileBusy::AnsweredBusy};
  header(0x0C, 0x35, 0x00, 0x00);
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(Status(in), 0);
  dev.failNextErases(1);
  eraseKeys();
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(Status(in), 0);
  EXPECT_EQ(R(in, 1), 0x00);
  header(0x00, 0x00, 0x10, 1);  // a target the device ignores
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(Status(in), 0);
  ASSERT_TRUE(readByte(0x10));
  EXPECT_EQ(Status(in), 0);
  // The serial EEPROM is an EEPROM too.
  header(kSerialEepromTarget, 0x00, 0x10, 1);
  // Has to come last: time does not move in this test, so the device stays busy from here on.
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(Status(in), dev.busyStatus);
}

// A dropped command counts as received but is not carried out, and the buffer goes on showing the
// previous answer with status 0. Naming a command leaves others alone until it comes.
TEST_F(DeviceVariantTest, DroppedCommandIsTakenOnceAndNeverExecuted) {
  ASSERT_TRUE(readByte(kFirmwareStateAddress));
  dev.dropNextCommand(op::kErase);
  EXPECT_EQ(dev.armedFaults().dropsArmed, 1);
  ASSERT_TRUE(run(op::kReadBattery));  // another command: executed
  EXPECT_EQ(R(in, 1), 0x0E);
  eraseKeys();
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(dev.receivedOf(op::kErase), 1);
  EXPECT_EQ(dev.flash[kImageStart], oldFirmwareByte(kImageStart));
  EXPECT_EQ(R(in, 1), 0x0E) << "the buffer keeps the answer before";
  EXPECT_EQ(Status(in), 0);
  EXPECT_EQ(dev.armedFaults().dropsArmed, 0);
  ASSERT_TRUE(run(op::kErase));
  EXPECT_EQ(dev.flash[kImageStart], 0xFF);
  // The erase was sent twice but appears once, because the first was dropped.
  EXPECT_EQ(executed, (std::vector<std::uint8_t>{op::kReadEeprom, op::kReadBattery, op::kErase}));

  dev.dropNextCommand();  // whatever comes next
  writeByte(0x20, 0x99);
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(dev.eeprom[0x20], 0xFF);
}

// The answer of B comes out with C; C's own from C's second read on.
TEST_F(DeviceVariantTest, LateAnswerComesWithTheNextCommandOnce) {
  // Three different values, so each answer shows which read it belongs to.
  dev.eeprom[0x20] = 0x42;
  dev.eeprom[0x21] = 0x43;
  dev.eeprom[0x22] = 0x44;
  ASSERT_TRUE(readByte(kFirmwareStateAddress));
  dev.answerNextLate(op::kWrite);
  ASSERT_TRUE(readByte(0x20));  // not the command that is late
  EXPECT_EQ(R(in, 1), 0x42);

  writeByte(0x30, 0x77);
  // The write takes effect now, but its answer is held back, so this read and the next still show
  // the answer for address 0x20.
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(dev.eeprom[0x30], 0x77) << "executed at once";
  EXPECT_EQ(R(in, 1), 0x42);
  EXPECT_EQ(in[wire::kData], 0x00) << "the echo of the read before";
  ASSERT_TRUE(read());
  EXPECT_EQ(in[wire::kData], 0x00);

  // Cleared so that the 0x77 seen next can only come from the held-back answer and not from the
  // echo of this read.
  D(out, 0) = 0x00;
  ASSERT_TRUE(readByte(0x21));
  EXPECT_EQ(in[wire::kData], 0x77) << "the write's answer, a command late";
  // A write produces no results of its own, so its late answer still carries the 0x42 from before
  // it.
  EXPECT_EQ(R(in, 1), 0x42);
  ASSERT_TRUE(read());
  EXPECT_EQ(R(in, 1), 0x43);
  ASSERT_TRUE(readByte(0x22));
  EXPECT_EQ(R(in, 1), 0x44) << "back in step";
  EXPECT_EQ(dev.armedFaults().lateArmed, 0);
}

// Echo and status look like success while the byte is not stored, so only reading the address back
// shows it.
TEST_F(DeviceVariantTest, EepromWritesEchoedButNotStored) {
  dev.eepromWritesStored = false;
  writeByte(kFirmwareStateAddress, 0x88);
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(in[wire::kData], 0x88);
  EXPECT_EQ(Status(in), 0);
  EXPECT_EQ(dev.firmwareState(), 0x01);
  ASSERT_TRUE(readByte(kFirmwareStateAddress));
  EXPECT_EQ(R(in, 1), 0x01);
  // The serial EEPROM is another part: it stores.
  header(kSerialEepromTarget, 0x00, 0x10, 1);
  D(out, 0) = 0x66;
  ASSERT_TRUE(run(op::kWrite));
  EXPECT_EQ(dev.serialEeprom[0x10], 0x66);
}

// How the device resets and who brings it back. With `returnedByHost` false onReturn stays unbound
// and the device comes back by itself.
struct ResetCase {
  const char* name;
  SimDevice::Reset kind;
  bool returnedByHost;  // onReturn bound, as a bus binds it
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class DeviceReset : public DeviceVariantTest, public ::testing::WithParamInterface<ResetCase> {};

// A reset loses what the device was working on and its buffer; memories
// stay. Re-enumerating, it leaves and comes back.
TEST_P(DeviceReset, LosesItsWorkAndBufferAndKeepsItsMemories) {
  using namespace std::chrono_literals;
  const ResetCase& c = GetParam();
  int disconnects = 0;
  int returns = 0;
  dev.onDisconnect = [&] { ++disconnects; };
  if (c.returnedByHost) {
    // Bound, this is what has to bring the device back, so the handler must call reconnect.
    dev.onReturn = [&] {
      ++returns;
      dev.reconnect();
    };
  }
  dev.eepromBusy = {1s, SimDevice::WhileBusy::Deferred};
  writeByte(0x50, 0x3C);
  ASSERT_TRUE(send(op::kWrite));
  ASSERT_TRUE(run(op::kReadBattery));  // held
  // Counted from here, not from the start of the test: the first read passes and the second
  // carries the reset.
  dev.resetAfter(2, c.kind);
  EXPECT_EQ(dev.armedFaults().resetIn, 2);
  ASSERT_TRUE(read());
  EXPECT_EQ(disconnects, 0);
  ASSERT_TRUE(read());  // the reset comes inside this one
  EXPECT_EQ(dev.armedFaults().resetIn, -1);
  // Only a re-enumerating reset is seen as a disconnect; a silent one gives the host no sign.
  const bool reenumerated = c.kind == SimDevice::Reset::Reenumerate;
  EXPECT_EQ(disconnects, reenumerated ? 1 : 0);
  EXPECT_EQ(returns, reenumerated && c.returnedByHost ? 1 : 0);
  EXPECT_TRUE(dev.present());
  EXPECT_FALSE(dev.busy());
  // Past the one-second period, when the held battery command would have run had it survived the
  // reset.
  now = 2s;
  ASSERT_TRUE(read());
  EXPECT_EQ(in, Frame{}) << "a cleared buffer, the held command gone";
  EXPECT_EQ(executed, (std::vector<std::uint8_t>{op::kWrite}));
  // The byte was stored when the write was sent, so losing the work in progress does not undo it.
  EXPECT_EQ(dev.eeprom[0x50], 0x3C);
  EXPECT_TRUE(dev.writeBits);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceReset,
    ::testing::Values(ResetCase{"silent", SimDevice::Reset::Silent, true},
                      ResetCase{"reenumerating", SimDevice::Reset::Reenumerate, true},
                      ResetCase{"reenumeratingAlone", SimDevice::Reset::Reenumerate, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceVariantTest, IdentityThatChangesBetweenReads) {
  // Sends the command anew three times and collects one result byte. The callers ask for the last
  // byte of each answer, the one that changes.
  const auto reads = [&](std::uint8_t command, std::size_t byte) {
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
      if (command == op::kReadVersion) header(0xFF, 0xFF, 0xFF, 0x00);
      EXPECT_TRUE(run(command));
      seen.push_back(R(in, byte));
    }
    return seen;
  };
  EXPECT_EQ(reads(op::kReadSerial, 12), (std::vector<int>{0x76, 0x76, 0x76}));
  EXPECT_EQ(reads(op::kReadVersion, 5), (std::vector<int>{'6', '6', '6'}));
  dev.serialChangesAfterRead = true;
  dev.versionChangesAfterRead = true;
  // The identity alternates between commands: the second answer differs in its last byte and the
  // third is the first again.
  EXPECT_EQ(reads(op::kReadSerial, 12), (std::vector<int>{0x76, 0x77, 0x76}));
  EXPECT_EQ(reads(op::kReadVersion, 5), (std::vector<int>{'6', '7', '6'}));
}

// Each transfer takes at least the device's latency, one shorter than the
// system's sleep granularity too (Windows sleeps in whole milliseconds).
TEST_F(SimDeviceTest, EveryTransferTakesAtLeastItsLatency) {
  using namespace std::chrono;
  for (const microseconds latency : {250us, 500us, 1500us}) {
    dev.latency = latency;
    // Each transfer is timed on its own with real time, since no test clock is set here. Only the
    // lower bound is checked, so a slow machine cannot make it fail.
    for (int i = 0; i < 4; ++i) {
      auto start = steady_clock::now();
      send(op::kReadBattery);
      EXPECT_GE(steady_clock::now() - start, latency) << "send at " << latency.count() << " us";
      start = steady_clock::now();
      read();
      EXPECT_GE(steady_clock::now() - start, latency) << "read at " << latency.count() << " us";
    }
  }
}

}  // namespace
}  // namespace zk::sim
