// The firmware update against the simulated device: preparation,
// streaming, completion, and every way an update can fail.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "update_rig.h"

namespace zk::test {
namespace {

// Option state, marking, its read-back, erase and marking: a send and a
// read each.
constexpr int kPreparationTransfers = 10;

std::uint32_t blockAddress(const sim::Transfer& t) {
  return (std::uint32_t{t.bytes[contract::kH1]} << 16) |
         (std::uint32_t{t.bytes[contract::kH2]} << 8) | t.bytes[contract::kH3];
}

// ---- The block checksum

struct ChecksumCase {
  std::uint8_t data[16];
  std::uint16_t sum;
};

TEST(BlockChecksum, SumsHeaderAndDataButNoOtherByte) {
  const ChecksumCase cases[] = {
      // Header 01 FF F0 1C alone: 0x01 + 0xFF + 0xF0 + 0x1C = 0x020C.
      {{}, 0x020C},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       0x11FC},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0x0284},
  };
  for (const auto& c : cases) {
    Report r;
    r.fill(0xAA);  // report ID, flag, bytes 22-23 and command must not count
    r[contract::kH1] = 0x01;
    r[contract::kH2] = 0xFF;
    r[contract::kH3] = 0xF0;
    r[contract::kH4] = 0x1C;
    for (std::size_t i = 0; i < 16; ++i) r[contract::kD0 + i] = c.data[i];
    EXPECT_EQ(BlockChecksum(r), c.sum);
  }
}

TEST(FirmwareUpdateImage, RefusesAnImageOfAnotherSize) {
  MonitorParts parts;
  const std::vector<std::uint8_t> shortImage(kImageSize - 16);
  EXPECT_THROW(FirmwareUpdate(parts.state, parts.protocol, parts.window, parts.box, shortImage),
               std::invalid_argument);
}

// ---- A whole update

TEST_F(UpdateRig, StreamsTheImageOnceInSixtyFourTicksAndCompletesOnce) {
  attach();
  device.clearRecording();
  runUpdate();

  // 64 slices of 104 blocks, then a tick that only hands over.
  EXPECT_EQ(timer2Ticks, 65);
  ASSERT_EQ(blocksPerTick.size(), 65u);
  for (int tick = 0; tick < 64; ++tick) EXPECT_EQ(blocksPerTick[tick], 104) << "tick " << tick;
  EXPECT_EQ(blocksPerTick[64], 0);
  EXPECT_EQ(timer3Ticks, 1);

  // Option state, marking 0x88 and its read-back, erase, marking 0x88
  // again, the blocks in address order with one send each; then byte 254
  // read into R4 (where the option state's 0xE0 still stands), the option
  // state again, marking 1 and its read-back.
  std::vector<std::uint8_t> commands;
  for (const auto& t : device.transfers())
    if (t.kind == sim::TransferKind::Send && t.command != sim::op::kWriteBlock)
      commands.push_back(t.command);
  EXPECT_EQ(commands, (std::vector<std::uint8_t>{
                          sim::op::kReadOptionState, sim::op::kWrite, sim::op::kReadEeprom,
                          sim::op::kErase, sim::op::kWrite, sim::op::kReadEeprom,
                          sim::op::kReadOptionState, sim::op::kWrite, sim::op::kReadEeprom}));
  // A send and a read each: 6,656 blocks, five commands before them and
  // four after.
  EXPECT_EQ(device.sends(), kBlocks + 9);
  EXPECT_EQ(device.reads(), kBlocks + 9);
  const auto blocks = device.sentOf(sim::op::kWriteBlock);
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_EQ(blockAddress(blocks[i]), 0x6000u + 16u * i) << "block " << i;
  }
  const std::vector<std::uint8_t> lastBlock = blocks.back().bytes;
  std::vector<std::uint8_t> expected = {0x00, 0x01, 0xFF, 0xF0, 0x1C};
  expected.insert(expected.end(), image.end() - 16, image.end());
  expected.insert(expected.end(), {0x22, 0x00, 0x00, 0x44});
  EXPECT_EQ(lastBlock, expected);

  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), 1);
  EXPECT_EQ(window.LB, (std::vector<std::string>{kAttachLine, "Очистка успешно", kSuccessLine}));
  EXPECT_TRUE(box.shown.empty());
  EXPECT_EQ(window.Label1, "Обновление прошивки");
  EXPECT_EQ(window.Pr1Max, 106496);
  EXPECT_EQ(window.Pr1, 106496);
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_FALSE(window.B1);
  EXPECT_TRUE(update.Succeeded());

  // The next poll reads the serial again and re-arms B1.
  turn();
  EXPECT_TRUE(window.B1);
  EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
}

// ---- Blocks the device does not confirm

// A fault of a write the device is sent, and the boxes it shows.
struct WriteFaultCase {
  const char* name;
  std::function<void(sim::SimDevice&)> inject;
  std::vector<std::string> boxes;
};
void PrintTo(const WriteFaultCase& c, std::ostream* os) { *os << c.name; }

// The faults any write can meet, the write being the device's `op`.
std::vector<WriteFaultCase> writeFaults(std::uint8_t op) {
  return {
      // Four failed verifications: the exchange gives up with its box.
      {"EchoNeverMatches", [](sim::SimDevice& d) { d.corruptNextEchoes(4); }, {"Ошибка записи"}},
      // No attempt of the write goes out: what the buffer holds answers the
      // command before, and is no answer.
      {"NeverReceived", [](sim::SimDevice& d) { d.failNextSends(8); }, {"Ошибка записи"}},
      // Three busy answers: the exchange gives up with a log line.
      {"DeviceBusy",
       [op](sim::SimDevice& d) {
         d.scriptStatusFor(op, {5, 5, 5});
       },
       {}},
  };
}

template <typename Cases>
Cases operator+(Cases a, const Cases& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Injected before the first block of tick 11.
using BlockFaultCase = WriteFaultCase;

// The distinct addresses of the blocks the device received.
std::set<std::uint32_t> blockAddressesSent(const sim::SimDevice& device) {
  std::set<std::uint32_t> addresses;
  for (const auto& t : device.sentOf(sim::op::kWriteBlock)) addresses.insert(blockAddress(t));
  return addresses;
}

class BlockFault : public UpdateRig, public ::testing::WithParamInterface<BlockFaultCase> {};

TEST_P(BlockFault, FailsTheUpdateButStreamsOnAndARetrySucceeds) {
  attach();
  afterTimer2Tick = [this](int tick) {
    if (tick == 10) GetParam().inject(device);
  };
  runUpdate();

  std::vector<std::string> shown;
  for (const auto& b : box.shown) {
    shown.push_back(b.text);
    EXPECT_EQ(b.title, "");
    EXPECT_EQ(b.icon, BoxIcon::None);
  }
  EXPECT_EQ(shown, GetParam().boxes);
  // Streaming went on to the end.
  EXPECT_EQ(blockAddressesSent(device).size(), static_cast<std::size_t>(kBlocks));
  EXPECT_EQ(timer2Ticks, 65);
  EXPECT_EQ(timer3Ticks, 1);

  // ... but the update has failed and the device stays marked incomplete.
  EXPECT_EQ(window.LB.back(), kFailureLine);
  EXPECT_FALSE(logged(kSuccessLine));
  EXPECT_EQ(device.firmwareState(), kIncomplete);
  EXPECT_EQ(device.receivedOf(sim::op::kWrite), 2);  // the markings 0x88 only
  EXPECT_TRUE(update.Failed());

  turn();  // the poll
  EXPECT_EQ(window.Label1, "Перезагрузите прошивку F1.26");
  ASSERT_TRUE(window.B1);

  box.shown.clear();
  afterTimer2Tick = nullptr;
  runUpdate();
  EXPECT_TRUE(box.shown.empty());
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), 1);
}

INSTANTIATE_TEST_SUITE_P(Update, BlockFault,
                         ::testing::ValuesIn(std::vector<BlockFaultCase>{{"WrongChecksum",
                                                                          [](sim::SimDevice& d) {
                                                                            d.wrongNextChecksums(1);
                                                                          },
                                                                          {kBlockBox}}} +
                                             writeFaults(sim::op::kWriteBlock)),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A device that confirms no block

class EveryBlockFails : public UpdateRig, public ::testing::WithParamInterface<BlockFaultCase> {};

// One bad block is shown and streamed past; the second ends the update,
// rather than a box for each of thousands of blocks.
TEST_P(EveryBlockFails, TheSecondBadBlockEndsTheUpdate) {
  attach();
  afterTimer2Tick = [this](int tick) {
    if (tick == 10) GetParam().inject(device);
  };
  runUpdate();

  std::vector<std::string> shown;
  for (const auto& b : box.shown) shown.push_back(b.text);
  EXPECT_EQ(shown, GetParam().boxes);
  EXPECT_EQ(blockAddressesSent(device).size(), 10u * 104u + 2u);
  EXPECT_EQ(window.LB.back(), kFailureLine);
  EXPECT_EQ(std::count(window.LB.begin(), window.LB.end(), kFailureLine), 1);
  EXPECT_FALSE(logged(kSuccessLine));
  EXPECT_EQ(timer3Ticks, 0);
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_FALSE(window.B1);
  EXPECT_EQ(device.firmwareState(), kIncomplete);
  EXPECT_TRUE(update.Failed());

  device.disarmFaults();
  turn();  // the poll
  EXPECT_EQ(window.Label1, "Перезагрузите прошивку F1.26");
  ASSERT_TRUE(window.B1);
  box.shown.clear();
  afterTimer2Tick = nullptr;
  runUpdate();
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
}

INSTANTIATE_TEST_SUITE_P(
    Update, EveryBlockFails,
    ::testing::Values(BlockFaultCase{"WrongChecksums",
                                     [](sim::SimDevice& d) { d.wrongNextChecksums(1 << 20); },
                                     {kBlockBox, kBlockBox}},
                      BlockFaultCase{"EchoesNeverMatch",
                                     [](sim::SimDevice& d) { d.corruptNextEchoes(1 << 20); },
                                     {kWriteBox, kWriteBox}},
                      BlockFaultCase{"AlwaysBusy",
                                     [](sim::SimDevice& d) {
                                       d.scriptStatusFor(sim::op::kWriteBlock,
                                                         std::vector<int>(64, 5));
                                     },
                                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The battery

// The poll's label is overwritten in the same tick; the log keeps the
// warning, and the click of B1 gives it again.
TEST_F(UpdateRig, ALowBatteryIsToldAgainWhenTheUpdateStarts) {
  device.battery = 3295;  // 3599 mV
  attach();
  turn();
  EXPECT_EQ(std::count(window.LB.begin(), window.LB.end(), kLowBatteryLine), 1);
  runUpdate();
  EXPECT_EQ(window.LB,
            (std::vector<std::string>{kAttachLine, kLowBatteryLine, kErasedLine, kSuccessLine}));

  turn();
  device.battery = 3296;  // 3600 mV: no warning
  turn();
  runUpdate();
  EXPECT_EQ(window.LB, (std::vector<std::string>{kAttachLine, kErasedLine, kSuccessLine}));
}

// ---- A preparation that is not confirmed never streams

struct PreparationCase {
  const char* name;
  std::function<void(UpdateRig&)> arrange;  // after the device is attached
  std::string line;                         // logged by the refused preparation
  int erases;                               // erase commands that reached the device
  int markings;                             // EEPROM writes that reached the device
  std::uint8_t state;                       // byte 254 afterwards
  std::string label;                        // what the next poll shows
};
void PrintTo(const PreparationCase& c, std::ostream* os) { *os << c.name; }

class Preparation : public UpdateRig, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(Preparation, RefusedResumesThePollAndNeverStreams) {
  attach();
  const auto& c = GetParam();
  c.arrange(*this);
  const std::vector<std::uint8_t> flashBefore = device.flash;

  update.B1Click();
  expectOneTimer();
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_NE(window.Label1, "Обновление прошивки");
  EXPECT_TRUE(logged(c.line)) << c.line;
  EXPECT_EQ(device.receivedOf(sim::op::kErase), c.erases);
  EXPECT_EQ(device.receivedOf(sim::op::kWrite), c.markings);
  EXPECT_EQ(device.firmwareState(), c.state);
  EXPECT_TRUE(update.Failed());

  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(device.receivedOf(sim::op::kWriteBlock), 0);
  if (c.erases == 0) {
    EXPECT_EQ(device.flash, flashBefore);
  }
  EXPECT_EQ(window.Label1, c.label);
  ASSERT_TRUE(window.B1);  // the poll re-armed it: a retry is possible

  device.writeBits = true;
  runUpdate();
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Update, Preparation,
    ::testing::Values(
        // A device that cannot be written keeps its firmware and its marking.
        PreparationCase{"WriteBitsClear", [](UpdateRig& r) { r.device.writeBits = false; },
                        "Биты записи не установлены", 0, 0, 1, kVersionLine},
        // No answer to the option read: R4 still holds an earlier 0xE0.
        PreparationCase{"OptionStateUnanswered",
                        [](UpdateRig& r) {
                          r.protocol.InReport()[contract::kR1 + 3] = 0xE0;
                          r.device.failNextReads(3);
                        },
                        "Биты записи не установлены", 0, 0, 1, kVersionLine},
        // An erase that was not confirmed may have emptied the flash all the
        // same (here it has): the device must say its firmware is incomplete.
        PreparationCase{"EraseFails", [](UpdateRig& r) { r.device.failNextErases(1); },
                        "Сбой очистки", 1, 1, kIncomplete, kReloadLine},
        // R1 = R2 = 0xFF, but the device never said it had finished: busy
        // for all of the five seconds it is given.
        PreparationCase{"EraseNeverFinishes",
                        [](UpdateRig& r) {
                          r.device.scriptStatusFor(sim::op::kErase, std::vector<int>(500, 5));
                        },
                        "Сбой очистки", 1, 1, kIncomplete, kReloadLine},
        // No send of the option read goes out; R4 of the device's last
        // answer (the version's fourth byte) reads 0xE0.
        PreparationCase{"OptionStateNeverReceived",
                        [](UpdateRig& r) {
                          r.device.version[3] = 0xE0;
                          r.turn();
                          r.device.writeBits = false;
                          r.device.failNextSends(8);
                        },
                        "Биты записи не установлены", 0, 0, 1, "Перезагрузите прошивку"},
        // The marking before the erase never reaches the device: nothing is
        // erased, and the device keeps its firmware and its word on it.
        PreparationCase{"MarkingNeverReceived",
                        [](UpdateRig& r) { failSendsOfFirst(r.device, sim::op::kWrite, 8); },
                        "Повтор записи", 0, 0, 1, kVersionLine},
        // The device took the marking but never confirmed it: not erased.
        PreparationCase{"MarkingNeverConfirmed",
                        [](UpdateRig& r) { r.device.corruptNextEchoes(4); }, "Повтор записи", 0, 4,
                        kIncomplete, kReloadLine},
        // No send of the erase goes out; R1 and R2 of the device's last
        // answer are still the 0xFF of the poll's read of EEPROM bytes 252
        // and 253 (unprogrammed), and would pass for a confirmed erase.
        PreparationCase{"EraseNeverReceived",
                        [](UpdateRig& r) { failSendsOfFirst(r.device, sim::op::kErase, 8); },
                        "Сбой очистки", 0, 1, kIncomplete, kReloadLine},
        // The same on a device whose block checksum sums the bytes it
        // received: it would confirm every block over its unerased flash.
        PreparationCase{"EraseNeverReceivedBySummingDevice",
                        [](UpdateRig& r) {
                          r.device.checksumRule = sim::SimDevice::ChecksumRule::DataReceived;
                          failSendsOfFirst(r.device, sim::op::kErase, 8);
                        },
                        "Сбой очистки", 0, 1, kIncomplete, kReloadLine}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the flash is erased only writing the image brings the device back:
// a marking 0x88 that is not confirmed does not stop the update.
// Injected right after the erase.
using MarkingCase = WriteFaultCase;

// Runs `inject` once, as soon as the device has answered the erase.
void injectAfterTheErase(UpdateRig& rig, bool& injected,
                         std::function<void(sim::SimDevice&)> inject) {
  rig.protocol.setTrace([&rig, &injected, inject = std::move(inject)](
                            TransferDirection direction, const std::uint8_t*, std::size_t, bool) {
    if (!injected && direction == TransferDirection::Read &&
        rig.protocol.OutReport()[contract::kCommandByte] == contract::kErase) {
      injected = true;
      inject(rig.device);
    }
  });
}

class UnconfirmedMarking : public UpdateRig, public ::testing::WithParamInterface<MarkingCase> {};

TEST_P(UnconfirmedMarking, StillStreamsTheImageAndTheCompletionDecides) {
  attach();
  bool injected = false;
  injectAfterTheErase(*this, injected, GetParam().inject);
  runUpdate();
  protocol.setTrace(nullptr);

  ASSERT_TRUE(injected);
  std::vector<std::string> shown;
  for (const auto& b : box.shown) shown.push_back(b.text);
  EXPECT_EQ(shown, GetParam().boxes);
  EXPECT_EQ(device.receivedOf(sim::op::kWriteBlock), kBlocks);
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), 1);
  EXPECT_TRUE(update.Succeeded());
}

INSTANTIATE_TEST_SUITE_P(Update, UnconfirmedMarking,
                         ::testing::ValuesIn(writeFaults(sim::op::kWrite)),
                         [](const auto& info) { return std::string(info.param.name); });

// The marking after the erase never reached the device, then a block
// failed: two writes unconfirmed end the update there, and the device says
// 0x88 from the marking before the erase.
TEST_F(UpdateRig, AnUnconfirmedMarkingAndABadBlockEndTheUpdateMarkedIncomplete) {
  attach();
  bool injected = false;
  injectAfterTheErase(*this, injected, [](sim::SimDevice& d) { d.failNextSends(8); });
  afterTimer2Tick = [this](int tick) {
    if (tick == 10) device.wrongNextChecksums(1);
  };
  runUpdate();
  protocol.setTrace(nullptr);

  ASSERT_TRUE(injected);
  EXPECT_EQ(device.receivedOf(sim::op::kWriteBlock), 10 * 104 + 1);
  EXPECT_EQ(boxes("Ошибка записи"), 1);
  EXPECT_EQ(boxes(kBlockBox), 1);
  EXPECT_EQ(window.LB.back(), kFailureLine);
  EXPECT_EQ(std::count(window.LB.begin(), window.LB.end(), kFailureLine), 1);
  EXPECT_EQ(device.firmwareState(), kIncomplete);
  EXPECT_TRUE(update.Failed());
  EXPECT_EQ(timer3Ticks, 0);

  turn();  // the poll
  EXPECT_EQ(window.Label1, "Перезагрузите прошивку F1.26");
}

// ---- The completion

// The final marking not confirmed: the completion reads byte 254 back once
// and believes the device's own answer to a read that reached it.
struct CompletionCase {
  const char* name;
  std::function<void(sim::SimDevice&)> inject;  // before the completion
  bool succeeds;
  std::uint8_t state;
};
void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

// The last block of this image starts 01 F4: the answer to it echoes
// exactly the bytes the final marking sends (D0 = 1, D1-D15 left from the
// block) and its checksum's low byte, R1, is 1 (0x01 + 0xFF + 0xF0 + 0x1C +
// 0x01 + 0xF4 = 0x301). A stale answer to that block looks like a
// confirmed marking and like byte 254 read back as 1.
const std::vector<std::uint8_t>& LastBlockLooksLikeTheMarking() {
  static const std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> bytes(TestImage().begin(), TestImage().end());
    std::fill(bytes.end() - 16, bytes.end(), 0x00);
    bytes[bytes.size() - 16] = 0x01;
    bytes[bytes.size() - 15] = 0xF4;
    return bytes;
  }();
  return image;
}

class Completion : public UpdateRig, public ::testing::WithParamInterface<CompletionCase> {
 public:
  Completion() : UpdateRig(LastBlockLooksLikeTheMarking()) {}
};

TEST_P(Completion, TellsSuccessOnlyWhenTheDeviceHoldsTheMarking) {
  const auto& c = GetParam();
  attach();
  afterTimer2Tick = [&](int tick) {
    if (tick == 65) c.inject(device);
  };
  runUpdate();

  EXPECT_EQ(timer3Ticks, 1);
  EXPECT_EQ(device.firmwareState(), c.state);
  EXPECT_EQ(window.LB.back(), c.succeeds ? kSuccessLine : kFailureLine);
  EXPECT_EQ(logged(kSuccessLine), c.succeeds);
  EXPECT_EQ(update.Succeeded(), c.succeeds);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_FALSE(window.B1);
}

INSTANTIATE_TEST_SUITE_P(
    Update, Completion,
    ::testing::Values(
        // The device took the marking; its answers said busy past the time
        // a write is given ("команда 63").
        CompletionCase{
            "BusyButTaken",
            [](sim::SimDevice& d) { d.scriptStatusFor(sim::op::kWrite, std::vector<int>(20, 5)); },
            true, 1},
        // The device took the marking; every echo came back corrupted.
        CompletionCase{"EchoesCorruptedButTaken", [](sim::SimDevice& d) { d.corruptNextEchoes(4); },
                       true, 1},
        // Both sends of the first attempt fail: the old answer to the last
        // block must not confirm it; the resend does.
        CompletionCase{"FirstAttemptNeverSent",
                       [](sim::SimDevice& d) { failSendsOfFirst(d, sim::op::kWrite, 2); }, true, 1},
        // The marking never reaches the device; the read-back does and says
        // 0x88.
        CompletionCase{"NeverReceived",
                       [](sim::SimDevice& d) { failSendsOfFirst(d, sim::op::kWrite, 8); }, false,
                       kIncomplete},
        // Neither the marking nor the first attempt of the read-back reach
        // the device: the old answer's R1 of 1 is no read-back.
        CompletionCase{"NeitherItNorTheReadBackReceived",
                       [](sim::SimDevice& d) { failSendsOfFirst(d, sim::op::kWrite, 10); }, false,
                       kIncomplete},
        // The device does not answer the read-back.
        CompletionCase{"ReadBackUnanswered",
                       [](sim::SimDevice& d) {
                         d.scriptStatusFor(sim::op::kWrite, std::vector<int>(20, 5));
                         d.beforeTransfer = [&d](sim::TransferKind kind, std::uint8_t command) {
                           if (kind == sim::TransferKind::Send && command == sim::op::kWrite)
                             d.scriptStatusFor(sim::op::kReadEeprom, {5, 5, 5});
                         };
                       },
                       false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateRig, CompletionRunsOnceWhileItsWriteBoxIsOpen) {
  attach();
  afterTimer2Tick = [this](int tick) {
    if (tick == 65) device.corruptNextEchoes(4);
  };
  // The box's own loop gives Timer3, still running, more ticks.
  int nestedTicks = 0;
  box.onShow = [this, &nestedTicks](const ShownBox&) {
    for (int i = 0; i < 3 && window.timerEnabled(TimerId::Timer3); ++i, ++nestedTicks)
      update.Timer3Timer();
    nestedLoop();
  };
  runUpdate();

  EXPECT_GE(nestedTicks, 1);
  EXPECT_EQ(boxes("Ошибка записи"), 1);
  // The markings 0x88, then one exchange of four attempts for the marking 1.
  EXPECT_EQ(device.receivedOf(sim::op::kWrite), 2 + 4);
  // The device took the marking (only its echoes were corrupted), which the
  // read-back shows: one outcome, and it is success.
  EXPECT_EQ(std::count(window.LB.begin(), window.LB.end(), kSuccessLine), 1);
  EXPECT_FALSE(logged(kFailureLine));
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
}

// ---- The device forgotten (an input report) in any stage

struct ForgottenCase {
  const char* name;
  int afterTick;  // forgotten after this Timer2 tick; 0: before B1 is pressed
  int blocks;     // blocks that reached the device
  std::uint8_t state;
};
void PrintTo(const ForgottenCase& c, std::ostream* os) { *os << c.name; }

class DeviceForgotten : public UpdateRig, public ::testing::WithParamInterface<ForgottenCase> {};

TEST_P(DeviceForgotten, StopsTheUpdateAndResumesThePoll) {
  attach();
  const auto& c = GetParam();
  const auto forget = [this] { tracker.HIDDeviceData(object(), 0, {}); };
  if (c.afterTick == 0) forget();
  afterTimer2Tick = [&](int tick) {
    if (tick == c.afterTick) forget();
  };
  runUpdate();  // each turn checks that exactly one timer runs

  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_EQ(device.receivedOf(sim::op::kWriteBlock), c.blocks);
  EXPECT_FALSE(logged(kSuccessLine));
  EXPECT_EQ(device.firmwareState(), c.state);
  EXPECT_TRUE(update.Failed());
  turn();
  EXPECT_EQ(window.Label1, "Подключите устройство ");

  // The next change of the device set finds it again; updating works.
  tracker.HIDDeviceChange();
  turn();
  ASSERT_TRUE(window.B1);
  afterTimer2Tick = nullptr;
  runUpdate();
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Update, DeviceForgotten,
    ::testing::Values(ForgottenCase{"BeforeB1Click", 0, 0, 1},
                      ForgottenCase{"WhileStreaming", 10, 10 * 104, kIncomplete},
                      ForgottenCase{"BeforeCompletion", 65, kBlocks, kIncomplete}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Unplugged during streaming

class UnplugAtBlock : public UpdateRig, public ::testing::WithParamInterface<int> {};

TEST_P(UnplugAtBlock, LeavesTheDeviceIncompleteAndARePlugUpdatesIt) {
  const int block = GetParam();
  attach();
  // Option state, marking, erase and marking take a send and a read each,
  // then each block: the send of `block` is the first transfer that fails.
  device.disappearAfter(kPreparationTransfers + 2 * block);
  runUpdate();
  // The removal reaches the core at the loop's next turn, if the update,
  // which ends at its second block lost, has not seen it in a box.
  turn();

  EXPECT_EQ(device.receivedOf(sim::op::kWriteBlock), block);
  EXPECT_EQ(window.Pr1, 0);
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_LE(boxes(kBlockBox), 1);
  EXPECT_FALSE(logged(kSuccessLine));
  EXPECT_EQ(device.firmwareState(), kIncomplete);
  EXPECT_EQ(window.Label1, "Подключите устройство ");

  device.reconnect();
  plugIn();
  turn();
  EXPECT_EQ(window.Label1, "Перезагрузите прошивку F1.26");
  ASSERT_TRUE(window.B1);
  runUpdate();
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), 1);
}

// The first block; one inside a slice; the last of a slice (the tick would
// arm Timer2 again after the removal in its box); the first of the next,
// lost between ticks; one in the middle; the very last.
INSTANTIATE_TEST_SUITE_P(Update, UnplugAtBlock, ::testing::Values(0, 57, 103, 104, 4711, 6655));

// The device is unplugged and plugged in again inside a box of the
// update; the poll there identifies it anew and arms B1. The update ends
// after the box and disables B1: the poll must arm it again, or a working
// device could not be updated until it is plugged in once more.
struct ReplugCase {
  const char* name;
  std::function<void(UpdateRig&)> arrange;  // after the device is attached
};
void PrintTo(const ReplugCase& c, std::ostream* os) { *os << c.name; }

class ReplugInsideABox : public UpdateRig, public ::testing::WithParamInterface<ReplugCase> {};

TEST_P(ReplugInsideABox, LeavesB1ToBeArmedByThePoll) {
  attach();
  GetParam().arrange(*this);
  int replugs = 0;
  box.onShow = [&](const ShownBox&) {
    if (replugs++ > 0) return nestedLoop();
    device.unplug();
    nestedLoop();  // the removal
    device.reconnect();
    plugIn();
    nestedLoop();  // the poll identifies it
    EXPECT_TRUE(window.B1);
  };
  runUpdate();
  EXPECT_EQ(replugs, 1);
  EXPECT_FALSE(logged(kSuccessLine));
  for (int i = 0; i < 2 && !window.B1; ++i) turn();
  EXPECT_TRUE(window.B1);
  box.onShow = [this](const ShownBox&) { nestedLoop(); };
  afterTimer2Tick = nullptr;
  device.beforeTransfer = nullptr;
  runUpdate();
  EXPECT_EQ(window.LB.back(), kSuccessLine);
  EXPECT_TRUE(flashHoldsImage());
}

INSTANTIATE_TEST_SUITE_P(Update, ReplugInsideABox,
                         ::testing::Values(
                             // The final marking never goes out: its "Ошибка записи" box.
                             ReplugCase{"FinalMarkingsBox",
                                        [](UpdateRig& r) {
                                          r.afterTimer2Tick = [&r](int tick) {
                                            if (tick == 65)
                                              failSendsOfFirst(r.device, sim::op::kWrite, 8);
                                          };
                                        }},
                             // The second bad block's box, which ends the update.
                             ReplugCase{"SecondBadBlocksBox",
                                        [](UpdateRig& r) {
                                          r.afterTimer2Tick = [&r](int tick) {
                                            if (tick == 10) r.device.wrongNextChecksums(1);
                                            if (tick == 20) r.device.corruptNextEchoes(4);
                                          };
                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateRig, NoBlockReachesADevicePluggedInAnewInsideABox) {
  attach();
  // Block 50 answers a wrong checksum, and the device is gone right after.
  device.beforeTransfer = [this](sim::TransferKind kind, std::uint8_t command) {
    if (kind == sim::TransferKind::Send && command == sim::op::kWriteBlock &&
        device.receivedOf(sim::op::kWriteBlock) == 50) {
      device.wrongNextChecksums(1);
      device.disappearAfter(2);
    }
  };
  int replugs = 0;
  int blocksAtReplug = -1;
  box.onShow = [&](const ShownBox&) {
    nestedLoop();  // the removal
    if (replugs++ == 0) {
      device.reconnect();
      plugIn();
      blocksAtReplug = device.receivedOf(sim::op::kWriteBlock);
    }
  };
  runUpdate();

  EXPECT_EQ(replugs, 1);
  EXPECT_EQ(blocksAtReplug, 51);
  EXPECT_EQ(device.receivedOf(sim::op::kWriteBlock), 51);
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  EXPECT_TRUE(update.Failed());
}

}  // namespace
}  // namespace zk::test
