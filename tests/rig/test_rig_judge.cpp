// The rig's judge goes by what the device executed, not by what its answer
// buffer says: a host here runs single exchanges by hand through the core's
// protocol, against devices that drop, re-enumerate or hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core_rig.h"
#include "device_contract.h"

namespace {

// Outside namespace zk: the contract's names, never the program's.
using namespace zk::contract;
using zk::Echo;
using zk::Report;
using zk::test::CoreRig;
namespace sim = zk::sim;

class RigJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.start();
    ASSERT_TRUE(rig.attach());
  }

  bool run(std::uint8_t command, std::array<std::uint8_t, 4> header, Echo echo = Echo::Ignore) {
    Report& out = rig.core.protocol().OutReport();
    std::copy(header.begin(), header.end(), out.begin() + kH1);
    return rig.core.protocol().Exchange(command, echo);
  }
  // Leaves R1 = R2 = 0xFF in the device's buffer: bytes 252 and 253 are
  // unprogrammed, and the answer an erase confirms with.
  void readUnprogrammedBytes() { run(kReadEeprom, {kEepromTarget, 0x00, 252, 2}); }
  void erase() { run(kErase, {0x0C, 0x34, 0x00, 0x00}); }
  void block(std::uint32_t address = kImageStart) {
    Report& out = rig.core.protocol().OutReport();
    out[kBlockFlagByte] = kBlockFlag;
    run(kWriteBlock,
        {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
         static_cast<std::uint8_t>(address), kBlockKind},
        Echo::Check);
  }
  void readOptionState() { run(kReadOptionState, {0x00, 0x00, 0x00, 0x00}); }
  bool blamed(const std::string& part) const {
    return std::any_of(rig.violations.begin(), rig.violations.end(),
                       [&](const std::string& v) { return v.find(part) != std::string::npos; });
  }

  CoreRig rig;
};

struct EraseCase {
  const char* name;
  std::uint8_t state;  // byte 254 before the erase
  bool dropped;        // the device takes the erase and does not execute it
  bool reenumerates;   // after the erase, before the block
  const char* blame;   // nullptr: nothing to blame
};
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class EraseBookkeeping : public RigJudge, public ::testing::WithParamInterface<EraseCase> {};

// An erase counts when the device did it, whatever the host read back; a
// device that came back from a reset is a new one, to be erased anew.
TEST_P(EraseBookkeeping, CountsTheEraseTheDeviceExecuted) {
  const EraseCase& c = GetParam();
  rig.device().eeprom[kFirmwareStateAddress] = c.state;
  readUnprogrammedBytes();
  if (c.dropped) rig.device().dropNextCommand(kErase);
  erase();
  ASSERT_EQ(rig.core.protocol().InReport()[kR1], 0xFF) << "the host saw the erase done";
  if (c.reenumerates) {
    rig.device().resetAfter(0, sim::SimDevice::Reset::Reenumerate);
    rig.deliver();
    ASSERT_NE(rig.core.state().CurrentDevice, nullptr) << "the device is back";
  }
  block();
  if (c.blame == nullptr) {
    EXPECT_TRUE(rig.violations.empty()) << rig.violations.front();
  } else {
    EXPECT_TRUE(blamed(c.blame)) << "not blamed for: " << c.blame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseBookkeeping,
    ::testing::Values(EraseCase{"erasedThenBlock", kFirmwareIncomplete, false, false, nullptr},
                      EraseCase{"droppedEraseThenBlock", kFirmwareIncomplete, true, false,
                                "not erased"},
                      EraseCase{"erasedThenReenumeratedThenBlock", kFirmwareIncomplete, false, true,
                                "not erased"},
                      EraseCase{"eraseOverCompleteFirmware", kFirmwareComplete, false, false,
                                "erased while its byte 254 is 1"},
                      EraseCase{"droppedEraseOverCompleteFirmware", kFirmwareComplete, true, false,
                                "not erased"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HiddenCase {
  const char* name;
  // What happens around one block confirmed unwritten, in order: 'r' a
  // read of the option state, 'o' the write bits off, 'n' on, 'b' the block.
  const char* story;
  bool hidden;
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenFlash : public RigJudge, public ::testing::WithParamInterface<HiddenCase> {};

// Blocks a summing device confirmed unwritten are no host's fault only when
// no read of the option state could have shown the bits off.
TEST_P(HiddenFlash, OnlyWhatNoReadOfTheOptionStateCouldShow) {
  const HiddenCase& c = GetParam();
  rig.device().checksumRule = sim::SimDevice::ChecksumRule::DataReceived;
  rig.device().eeprom[kFirmwareStateAddress] = kFirmwareIncomplete;
  erase();
  std::uint32_t address = kImageStart;
  for (const char* step = c.story; *step != '\0'; ++step) {
    switch (*step) {
      case 'r': readOptionState(); break;
      case 'o': rig.device().writeBits = false; break;
      case 'n': rig.device().writeBits = true; break;
      case 'b':
        block(address);
        address += kBlockBytes;
        break;
    }
  }
  ASSERT_GT(rig.device().blocksConfirmedUnwritten(), 0);
  EXPECT_EQ(rig.deviceHidItsFlash(), c.hidden);
  EXPECT_TRUE(rig.violations.empty()) << rig.violations.front();
}

INSTANTIATE_TEST_SUITE_P(Stories, HiddenFlash,
                         ::testing::Values(HiddenCase{"offAndOnBetweenTwoReads", "robnr", true},
                                           HiddenCase{"neverReadAgain", "robn", false},
                                           HiddenCase{"readWhileOff", "robrn", false},
                                           HiddenCase{"readWhileOffThenOn", "robrnr", false},
                                           HiddenCase{"offBeforeTheFirstRead", "orbnr", false},
                                           HiddenCase{"anotherAfterTheLastRead", "robnrob", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write of byte 254 := 1 over flash that is neither the image nor the
// old firmware is blamed as the device takes it, during an update.
TEST_F(RigJudge, MarkingCompleteOverWrongFlashIsBlamedWhenTheDeviceTakesIt) {
  ASSERT_TRUE(rig.click());  // erased and marked 0x88, about to stream
  ASSERT_TRUE(rig.core.update().Running());
  Report& out = rig.core.protocol().OutReport();
  out[kD0] = kFirmwareComplete;
  run(kWrite, {kEepromTarget, 0x00, kFirmwareStateAddress, 1}, Echo::Check);
  ASSERT_EQ(rig.device().firmwareState(), kFirmwareComplete);
  EXPECT_TRUE(blamed("the device took the update's write of byte 254: byte 254 is 1 over flash"));
}

// After a handler, the window may call the firmware current only while
// the device says byte 254 is 1: a write of 0x88 the device executed makes
// the claim the window still shows a false one.
TEST_F(RigJudge, TheWindowCallingAnIncompleteFirmwareCurrentIsBlamed) {
  ASSERT_EQ(rig.window.Label1, zk::test::kVersionLine);
  Report& out = rig.core.protocol().OutReport();
  out[kD0] = kFirmwareIncomplete;
  run(kWrite, {kEepromTarget, 0x00, kFirmwareStateAddress, 1}, Echo::Check);
  ASSERT_EQ(rig.device().firmwareState(), kFirmwareIncomplete);
  rig.check("after the write");
  EXPECT_TRUE(
      blamed("after the write: the window calls the firmware current while byte 254 is 136"));
  // The poll's next tick tells it as it is.
  rig.violations.clear();
  rig.step();
  EXPECT_EQ(rig.window.Label1, zk::test::kReloadLine);
  EXPECT_TRUE(rig.violations.empty()) << rig.violations.front();
}

// Every click tells its outcome: an update whose timers stop without it is
// blamed as the loop gets back.
TEST_F(RigJudge, AnUpdateThatStopsWithoutItsOutcomeIsBlamed) {
  ASSERT_TRUE(rig.click());
  ASSERT_TRUE(rig.updating());
  rig.window.setTimerEnabled(zk::TimerId::Timer2, false);
  rig.window.setTimerEnabled(zk::TimerId::Timer1, true);
  rig.check("stopped by hand");
  EXPECT_TRUE(blamed("stopped by hand: the update stopped without telling its outcome"));
}

}  // namespace
