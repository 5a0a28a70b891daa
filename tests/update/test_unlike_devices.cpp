// Updates against devices unlike the simulated one in the ways real devices
// can be: a command accepted and not executed, an answer one command late,
// EEPROM writes echoed but not stored, a device that needs time after an
// erase or a write, write bits that go off during the update. The device
// object wraps the simulated device and misbehaves on cue; what the device
// executed is the simulated device's own count (a dropped command never
// reaches it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_contract.h"
#include "device_model/sim_device.h"
#include "fakes.h"
#include "monitor_parts.h"
#include "test_images.h"
#include "texts.h"
#include "update/firmware_update.h"

namespace zk::test {
namespace {

constexpr std::uint8_t kIncomplete = contract::kFirmwareIncomplete;
constexpr std::size_t kLastBlock = 6655;

// Picks the send a fault hits: its command and, for blocks, its address.
using SendMatch = std::function<bool(std::uint8_t command, std::span<const std::uint8_t> report)>;

SendMatch command(std::uint8_t code) {
  return [code](std::uint8_t c, std::span<const std::uint8_t>) { return c == code; };
}
std::uint32_t blockAddress(std::span<const std::uint8_t> report) {
  return (std::uint32_t{report[contract::kH1]} << 16) |
         (std::uint32_t{report[contract::kH2]} << 8) | report[contract::kH3];
}
SendMatch block(std::size_t index) {
  return [index](std::uint8_t c, std::span<const std::uint8_t> report) {
    return c == contract::kWriteBlock &&
           blockAddress(report) == contract::kImageStart + contract::kBlockBytes * index;
  };
}
// The n-th send (from 0) of `code` from now on.
SendMatch nth(std::uint8_t code, int n) {
  return [code, n, seen = 0](std::uint8_t c, std::span<const std::uint8_t>) mutable {
    return c == code && seen++ == n;
  };
}

// The device object of a device that misbehaves on cue. Time is what the
// host has waited (its waits are the only clock of a blocking exchange).
class UnlikeDevice final : public HidDevice {
 public:
  UnlikeDevice(sim::SimDevice& device, const FakeWait& clock) : device_(device), clock_(clock) {}

  HidAttributes Attributes() const override { return {kVendorId, kProductId}; }
  bool PluggedIn() const override { return true; }
  bool CheckedOut() const override { return checkedOut; }
  int FeatureReportByteLength() const override { return device_.FeatureReportByteLength(); }

  bool SetFeature(std::span<const std::uint8_t> report) override {
    const std::uint8_t code = report[contract::kCommandByte];
    if (drop && drop(code, report)) {
      drop = nullptr;
      ++dropped;
      return true;  // accepted, never executed: the answer buffer keeps the last answer
    }
    const sim::wire::Frame before = device_.answer();
    const auto eeprom = device_.eeprom;
    if (!device_.SetFeature(report)) return false;
    if (late && late(code, report)) {
      late = nullptr;
      lateAnswer_ = before;
    }
    if (writesNotStored && code == contract::kWrite && report[contract::kH1] == 0x0A)
      device_.eeprom = eeprom;
    if (const auto busy = busyAfter.find(code); busy != busyAfter.end())
      busyUntil_ = clock_.total() + busy->second;
    return true;
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    if (!device_.GetFeature(report)) return false;
    if (lateAnswer_) {
      // The answer before the last command, once; the next read has its own.
      std::copy(lateAnswer_->begin(), lateAnswer_->begin() + contract::kStatusByte, report.begin());
      lateAnswer_.reset();
    }
    if (clock_.total() < busyUntil_) report[contract::kStatusByte] = 5;
    return true;
  }

  // Faults, each once: the next matching send is accepted and not
  // executed; the first read after the next matching send hands out the
  // answer the device had before it.
  SendMatch drop;
  SendMatch late;
  // EEPROM writes are executed and echoed, and the EEPROM keeps its bytes.
  bool writesNotStored = false;
  // After executing these commands the device answers busy for so many
  // milliseconds.
  std::map<std::uint8_t, int> busyAfter;

  bool checkedOut = false;
  int dropped = 0;

 private:
  sim::SimDevice& device_;
  const FakeWait& clock_;
  std::optional<sim::wire::Frame> lateAnswer_;
  int busyUntil_ = 0;
};

class OneDeviceController final : public HidDeviceController {
 public:
  OneDeviceController(UnlikeDevice& device, HidNotifications& events)
      : device_(device), events_(events) {}
  void Enumerate() override { events_.HIDEnumerate(device_, 0); }
  bool CheckOut(HidDevice&) override {
    if (device_.checkedOut) return false;
    device_.checkedOut = true;
    return true;
  }

 private:
  UnlikeDevice& device_;
  HidNotifications& events_;
};

class UnlikeDeviceRig : public ::testing::Test, public MonitorParts {
 public:
  explicit UnlikeDeviceRig(std::span<const std::uint8_t> image = TestImage()) : image(image) {
    tracker.setController(controller);
    box.onShow = [this](const ShownBox&) { nestedLoop(); };
  }

  void nestedLoop() {
    if (window.timerEnabled(TimerId::Timer3)) update.Timer3Timer();
    if (window.timerEnabled(TimerId::Timer2)) update.Timer2Timer();
    if (window.timerEnabled(TimerId::Timer1)) poll.Timer1Timer();
  }
  void turn() {
    if (window.timerEnabled(TimerId::Timer2)) {
      update.Timer2Timer();
    } else if (window.timerEnabled(TimerId::Timer3)) {
      update.Timer3Timer();
    } else if (window.timerEnabled(TimerId::Timer1)) {
      poll.Timer1Timer();
    }
    EXPECT_EQ(window.timersRunning(), 1);
  }
  void attach() {
    tracker.HIDArrival(object);
    tracker.HIDDeviceChange();
    turn();
    ASSERT_TRUE(window.B1) << "poll did not arm B1";
  }
  // Presses B1 and runs the update to its end; true when it told success.
  bool runUpdate() {
    window.LB.clear();
    box.shown.clear();
    update.B1Click();
    for (int guard = 0; guard < 200 && (window.timerEnabled(TimerId::Timer2) ||
                                        window.timerEnabled(TimerId::Timer3));
         ++guard)
      turn();
    EXPECT_FALSE(window.timerEnabled(TimerId::Timer2) || window.timerEnabled(TimerId::Timer3))
        << "update did not end";
    return logged(kSuccessLine);
  }
  // The poll re-arms B1 after an update; a second update then runs on a
  // device that behaves.
  void expectASecondUpdateSucceeds() {
    turn();
    ASSERT_TRUE(window.B1);
    EXPECT_TRUE(runUpdate());
    EXPECT_TRUE(flashHoldsImage());
    EXPECT_EQ(device.firmwareState(), contract::kFirmwareComplete);
  }

  bool flashHoldsImage() const { return !sim::firstFlashDifference(device, image).has_value(); }
  bool flashHoldsOldFirmware() const {
    for (std::uint32_t a = contract::kImageStart; a < contract::kImageEnd; ++a)
      if (device.flash[a] != sim::oldFirmwareByte(a)) return false;
    return true;
  }
  bool logged(const std::string& line) const {
    return std::find(window.LB.begin(), window.LB.end(), line) != window.LB.end();
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : box.shown) texts.push_back(b.text);
    return texts;
  }
  // A device says its firmware is complete only over the image or the
  // firmware it came with.
  void expectHonestState() {
    if (device.firmwareState() == contract::kFirmwareComplete) {
      EXPECT_TRUE(flashHoldsImage() || flashHoldsOldFirmware())
          << "byte 254 is 1 over flash that is neither the image nor the old firmware";
    }
  }

  std::span<const std::uint8_t> image;
  sim::SimDevice device;
  UnlikeDevice object{device, wait};
  OneDeviceController controller{object, tracker};
  FirmwareUpdate update{state, protocol, window, box, image};
};

using Rule = sim::SimDevice::ChecksumRule;

// ---- A command accepted and not executed

struct DroppedCase {
  const char* name;
  SendMatch drop;
  Rule rule;
};
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

class DroppedCommand : public UnlikeDeviceRig, public ::testing::WithParamInterface<DroppedCase> {};

// Whatever command the device drops, its answer buffer still holds the
// answer before, which no check may take for the dropped command's: the
// erase's 0xFF 0xFF from a read of unprogrammed EEPROM, a marking's echo
// from the block before, a read-back's value from the command before. The
// command goes out once more and the update succeeds.
TEST_P(DroppedCommand, IsSentAgainAndTheUpdateSucceeds) {
  const auto& c = GetParam();
  device.checksumRule = c.rule;
  attach();
  object.drop = c.drop;
  EXPECT_TRUE(runUpdate());
  EXPECT_EQ(object.dropped, 1);
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), contract::kFirmwareComplete);
  EXPECT_TRUE(box.shown.empty()) << boxTexts().front();
  expectHonestState();
}

INSTANTIATE_TEST_SUITE_P(
    Update, DroppedCommand,
    ::testing::Values(
        DroppedCase{"EraseOnASummingDevice", command(contract::kErase), Rule::DataReceived},
        DroppedCase{"EraseOnAReadBackDevice", command(contract::kErase), Rule::FlashReadBack},
        DroppedCase{"MarkingBeforeTheErase", nth(contract::kWrite, 0), Rule::FlashReadBack},
        DroppedCase{"MarkingAfterTheErase", nth(contract::kWrite, 1), Rule::FlashReadBack},
        DroppedCase{"FinalMarking", nth(contract::kWrite, 2), Rule::FlashReadBack},
        DroppedCase{"ReadBackBeforeTheErase", nth(contract::kReadEeprom, 0), Rule::FlashReadBack},
        DroppedCase{"FinalReadBack", nth(contract::kReadEeprom, 2), Rule::FlashReadBack},
        DroppedCase{"FirstBlock", block(0), Rule::FlashReadBack},
        DroppedCase{"LastBlockOnASummingDevice", block(kLastBlock), Rule::DataReceived}),
    [](const auto& info) { return std::string(info.param.name); });

// The last block of this image starts 01 and its checksum's low byte is 1:
// the answer to it echoes what the final marking sends in D0 and holds the
// 1 a read-back of byte 254 looks for in R1.
const std::vector<std::uint8_t>& LastBlockLikeTheMarking() {
  static const std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> bytes(TestImage().begin(), TestImage().end());
    std::fill(bytes.end() - 16, bytes.end(), 0x00);
    bytes[bytes.size() - 16] = 0x01;
    bytes[bytes.size() - 15] = 0xF4;  // 0x01 + 0xFF + 0xF0 + 0x1C + 0x01 + 0xF4 = 0x301
    return bytes;
  }();
  return image;
}

class DroppedFinalMarking : public UnlikeDeviceRig {
 public:
  DroppedFinalMarking() : UnlikeDeviceRig(LastBlockLikeTheMarking()) {}
};

// The marking's unused data bytes are not the last block's, so the answer
// to that block is no echo of it; the marking goes out again and takes.
TEST_F(DroppedFinalMarking, IsNotConfirmedByTheAnswerToTheLastBlock) {
  attach();
  object.drop = nth(contract::kWrite, 2);
  EXPECT_TRUE(runUpdate());
  EXPECT_EQ(object.dropped, 1);
  EXPECT_EQ(device.firmwareState(), contract::kFirmwareComplete);
  EXPECT_TRUE(flashHoldsImage());
}

// ---- EEPROM writes echoed but not stored

// The marking 0x88 is echoed but byte 254 still says 1: nothing is erased,
// so the device keeps a firmware that matches its word on it.
TEST_F(UnlikeDeviceRig, ADeviceThatDoesNotStoreItsMarkingIsNotErased) {
  attach();
  object.writesNotStored = true;
  EXPECT_FALSE(runUpdate());
  EXPECT_EQ(device.receivedOf(contract::kErase), 0);
  EXPECT_EQ(device.receivedOf(contract::kWriteBlock), 0);
  EXPECT_TRUE(flashHoldsOldFirmware());
  EXPECT_EQ(device.firmwareState(), contract::kFirmwareComplete);
  EXPECT_TRUE(logged("Сбой записи"));
  EXPECT_TRUE(window.timerEnabled(TimerId::Timer1));
  expectHonestState();
  // The poll's word stays true, and B1 is armed for another try.
  turn();
  EXPECT_EQ(window.Label1, kVersionLine);
  EXPECT_TRUE(window.B1);
}

// ---- A device that needs time

struct BusyCase {
  const char* name;
  std::map<std::uint8_t, int> busyAfter;  // milliseconds
  bool succeeds;
  std::vector<std::string> lines;  // logged, in order, among others
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyDevice : public UnlikeDeviceRig, public ::testing::WithParamInterface<BusyCase> {};

// While it answers busy, an erase is waited for up to 5 s and an EEPROM
// write up to 200 ms, polling every 10 ms; past that the command fails as
// it always did, with the exchange's own lines.
TEST_P(BusyDevice, IsWaitedForWithinTheBoundsOfItsCommand) {
  const auto& c = GetParam();
  attach();
  object.busyAfter = c.busyAfter;
  const int waitedBefore = wait.total();
  EXPECT_EQ(runUpdate(), c.succeeds);
  auto at = window.LB.begin();
  for (const std::string& line : c.lines) {
    at = std::find(at, window.LB.end(), line);
    EXPECT_NE(at, window.LB.end()) << "not logged in order: " << line;
  }
  EXPECT_FALSE(logged("Сбой чтения"));
  if (c.succeeds) {
    EXPECT_TRUE(flashHoldsImage());
    EXPECT_EQ(std::count_if(window.LB.begin(), window.LB.end(),
                            [](const std::string& l) { return l.starts_with("команда"); }),
              0);
    // Polled every 10 ms: no more waited than the device was busy, plus
    // the writes' own 5 ms and one poll's wait each.
    int busy = 0;
    for (const auto& [code, ms] : c.busyAfter) busy += ms * (code == contract::kWrite ? 3 : 1) + 10;
    EXPECT_LE(wait.total() - waitedBefore, busy + 3 * 5);
  }
  expectHonestState();
  if (!c.succeeds) {
    object.busyAfter.clear();
    wait.waitMs(1000);  // the user tries again a while later
    expectASecondUpdateSucceeds();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Update, BusyDevice,
    ::testing::Values(
        BusyCase{"EraseTwoSeconds", {{contract::kErase, 2000}}, true, {kErasedLine, kSuccessLine}},
        BusyCase{"EraseJustUnderFiveSeconds",
                 {{contract::kErase, 4990}},
                 true,
                 {kErasedLine, kSuccessLine}},
        BusyCase{"ErasePastFiveSeconds",
                 {{contract::kErase, 5000}},
                 false,
                 {"команда 25", "Сбой очистки"}},
        BusyCase{"EepromWrite100Ms", {{contract::kWrite, 100}}, true, {kErasedLine, kSuccessLine}},
        BusyCase{"EepromWriteJustUnder200Ms",
                 {{contract::kWrite, 190}},
                 true,
                 {kErasedLine, kSuccessLine}},
        BusyCase{"EepromWritePast200Ms", {{contract::kWrite, 200}}, false, {"команда 63"}},
        BusyCase{"Both",
                 {{contract::kErase, 2000}, {contract::kWrite, 100}},
                 true,
                 {kErasedLine, kSuccessLine}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that answers busy past its marking's bound keeps its firmware
// (nothing was erased), marked 0x88 as it took the write.
TEST_F(UnlikeDeviceRig, AWriteBusyPastItsBoundErasesNothing) {
  attach();
  object.busyAfter = {{contract::kWrite, 200}};
  EXPECT_FALSE(runUpdate());
  EXPECT_EQ(device.receivedOf(contract::kErase), 0);
  EXPECT_TRUE(flashHoldsOldFirmware());
}

// ---- Write bits that go off during the update

struct WriteBitsCase {
  const char* name;
  std::function<void(UnlikeDevice&)> fault;  // on the option state read before the marking
};
void PrintTo(const WriteBitsCase& c, std::ostream* os) { *os << c.name; }

class WriteBitsGoneOff : public UnlikeDeviceRig,
                         public ::testing::WithParamInterface<WriteBitsCase> {};

// A device summing what it received confirms blocks it never programmed
// once its write bits are off; the option state read again before the
// final marking shows them off, and the update fails. Its answer counts
// only when the answer before could not have given it: the first read's
// 0xE0 still stands in the buffer when the device drops the second read or
// answers it late.
TEST_P(WriteBitsGoneOff, FailTheUpdate) {
  device.checksumRule = Rule::DataReceived;
  attach();
  device.beforeTransfer = [this](sim::TransferKind kind, std::uint8_t code) {
    if (kind == sim::TransferKind::Send && code == contract::kWriteBlock &&
        device.receivedOf(contract::kWriteBlock) == 3000)
      device.writeBits = false;
  };
  GetParam().fault(object);
  EXPECT_FALSE(runUpdate());
  EXPECT_GT(device.blocksConfirmedUnwritten(), 0);
  EXPECT_FALSE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), kIncomplete);
  EXPECT_EQ(device.receivedOf(contract::kWrite), 2);  // the markings 0x88 only
  EXPECT_TRUE(logged("Биты записи не установлены"));
  EXPECT_EQ(window.LB.back(), kFailureLine);
  device.beforeTransfer = nullptr;
  device.writeBits = true;
  expectASecondUpdateSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Update, WriteBitsGoneOff,
                         ::testing::Values(WriteBitsCase{"Seen", [](UnlikeDevice&) {}},
                                           WriteBitsCase{"ReadDropped",
                                                         [](UnlikeDevice& d) {
                                                           d.drop =
                                                               nth(contract::kReadOptionState, 1);
                                                         }},
                                           WriteBitsCase{"ReadAnsweredLate",
                                                         [](UnlikeDevice& d) {
                                                           d.late =
                                                               nth(contract::kReadOptionState, 1);
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One answer one command late

class LateAnswer : public UnlikeDeviceRig, public ::testing::WithParamInterface<std::size_t> {
 public:
  LateAnswer() : UnlikeDeviceRig(ErasedBlocksImage()) {}
};

// Between identical neighbouring blocks the late answer echoes the block
// sent; its checksum, for the block before, gives it away, and the block
// goes out again: no box, and the update succeeds.
TEST_P(LateAnswer, BetweenIdenticalBlocksIsNotTakenForTheBlocksAnswer) {
  const std::size_t index = GetParam();
  ASSERT_TRUE(std::equal(image.begin() + 16 * (index - 1), image.begin() + 16 * index,
                         image.begin() + 16 * index));
  attach();
  object.late = block(index);
  EXPECT_TRUE(runUpdate());
  EXPECT_TRUE(box.shown.empty()) << boxTexts().front();
  EXPECT_TRUE(flashHoldsImage());
  EXPECT_EQ(device.firmwareState(), contract::kFirmwareComplete);
}

// In the erased slice and in the run of repeated blocks.
INSTANTIATE_TEST_SUITE_P(Update, LateAnswer,
                         ::testing::Values(kErasedSlice* kBlocksPerSlice + 1, kRepeatedBlock + 2));

// Late answers to the preparation's and the completion's commands are
// not taken for theirs either: they end safe, and the next update succeeds.
TEST_F(UnlikeDeviceRig, ALateAnswerToAnyCommandEndsSafe) {
  const SendMatch matches[] = {
      command(contract::kReadOptionState), nth(contract::kWrite, 0), nth(contract::kReadEeprom, 0),
      command(contract::kErase),           nth(contract::kWrite, 1), nth(contract::kWrite, 2),
      nth(contract::kReadEeprom, 2)};
  attach();
  int i = 0;
  for (const SendMatch& match : matches) {
    SCOPED_TRACE("late answer " + std::to_string(i++));
    turn();  // the poll arms B1
    ASSERT_TRUE(window.B1);
    object.late = match;
    runUpdate();
    expectHonestState();
    EXPECT_LE(box.shown.size(), 2u);
    object.late = nullptr;
    expectASecondUpdateSucceeds();
  }
}

}  // namespace
}  // namespace zk::test
