// After an update that failed, the device says byte 254 = 0x88 while the
// report buffer may still show 1 where the poll reads it (here the poll's
// closing read of bytes 252 and 253, byte 252 holding 1). A device that
// drops the poll's read of byte 254, or hands its answer out a command
// late, must not make the window call its firmware current: the rig
// blames that after the tick (core_rig.h).
#include <gtest/gtest.h>

#include <string>

#include "core_rig.h"
#include "device_contract.h"

namespace zk::test {
namespace {

struct StaleCase {
  const char* name;
  void (*arm)(sim::SimDevice&);
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleState : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleState, NeverMakesTheWindowCallAnIncompleteFirmwareCurrent) {
  CoreRig rig;
  rig.onViolation = [](const std::string& what) { ADD_FAILURE() << what; };
  rig.device().eeprom[252] = 1;
  rig.start();
  ASSERT_TRUE(rig.attach());
  // Two blocks not confirmed end the update, the device marked 0x88.
  rig.device().wrongNextChecksums(2);
  EXPECT_FALSE(rig.update());
  ASSERT_TRUE(rig.logged(kFailureLine));
  ASSERT_EQ(rig.device().firmwareState(), contract::kFirmwareIncomplete);
  ASSERT_EQ(rig.step(), TimerId::Timer1);  // ends with the read of bytes 252 and 253
  ASSERT_EQ(rig.window.Label1, kReloadLine);

  GetParam().arm(rig.device());
  ASSERT_EQ(rig.step(), TimerId::Timer1);
  EXPECT_EQ(rig.window.Label1, kReloadLine);
}

INSTANTIATE_TEST_SUITE_P(Ways, StaleState,
                         ::testing::Values(StaleCase{"ReadDropped",
                                                     [](sim::SimDevice& d) {
                                                       d.dropNextCommand(contract::kReadEeprom);
                                                     }},
                                           StaleCase{"AnswerLate",
                                                     [](sim::SimDevice& d) {
                                                       d.answerNextLate(contract::kReadEeprom);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zk::test
