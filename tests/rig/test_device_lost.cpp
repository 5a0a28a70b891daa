// An update whose device stops being current without being removed: a
// second device of the same IDs found after it, or the device forgotten
// after an input report. The update ends there and says so; the poll
// finds whichever device is current then and arms B1 for it, without a
// re-plug; no block and no marking of the update reaches another device
// (the rig's rules, core_rig.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core_rig.h"
#include "device_contract.h"

namespace zk::test {
namespace {

// Ten slices of the image, as the issue met it.
constexpr int kBlocksBefore = 1040;

struct LostCase {
  const char* name;
  // Before the device is attached: the twin plugged in first, or not.
  bool twinFirst;
  // What makes the updated device stop being current, after kBlocksBefore.
  std::function<void(CoreRig&)> lose;
  // The device the poll then finds, which the next update is for.
  bool twinCurrentAfter;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class DeviceLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(DeviceLost, EndsTheUpdateToldAndLeavesB1ToThePoll) {
  const LostCase& c = GetParam();
  CoreRig rig;
  rig.onViolation = [](const std::string& what) { ADD_FAILURE() << what; };
  const sim::SimBus::PortId twinPort = rig.addTwin();
  rig.start(c.twinFirst ? std::vector<sim::SimBus::PortId>{twinPort}
                        : std::vector<sim::SimBus::PortId>{});
  ASSERT_TRUE(rig.attach());
  ASSERT_EQ(rig.window.Label1, kVersionLine);

  ASSERT_TRUE(rig.click());
  for (int i = 0; i < 200 && rig.device().receivedOf(contract::kWriteBlock) < kBlocksBefore; ++i)
    rig.step();
  ASSERT_EQ(rig.device().receivedOf(contract::kWriteBlock), kBlocksBefore);
  c.lose(rig);
  const int sent = rig.device().receivedOf(contract::kWriteBlock);

  EXPECT_FALSE(rig.updating());
  EXPECT_EQ(std::count(rig.window.LB.begin(), rig.window.LB.end(), kFailureLine), 1);
  EXPECT_EQ(rig.device().firmwareState(), contract::kFirmwareIncomplete);
  EXPECT_EQ(rig.twin().receivedOf(contract::kWriteBlock), 0);
  EXPECT_EQ(rig.twin().receivedOf(contract::kWrite), 0);

  // The poll arms B1 for the device it finds, which the next click updates.
  for (int i = 0; i < 4 && !rig.window.B1; ++i) rig.step();
  ASSERT_TRUE(rig.window.B1) << "B1 not armed again";
  EXPECT_EQ(rig.device().receivedOf(contract::kWriteBlock), sent);
  sim::SimDevice& found = c.twinCurrentAfter ? rig.twin() : rig.device();
  EXPECT_EQ(rig.window.Label1, c.twinCurrentAfter ? kVersionLine : kReloadLine);
  const int blocksBefore = rig.device().receivedOf(contract::kWriteBlock);
  EXPECT_TRUE(rig.update());
  EXPECT_FALSE(sim::firstFlashDifference(found, TestImage()).has_value());
  EXPECT_EQ(found.firmwareState(), contract::kFirmwareComplete);
  if (c.twinCurrentAfter) {
    EXPECT_EQ(rig.device().receivedOf(contract::kWriteBlock), blocksBefore);
    EXPECT_EQ(rig.device().firmwareState(), contract::kFirmwareIncomplete);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, DeviceLost,
                         ::testing::Values(
                             // Listed after the updated device, the new one is current.
                             LostCase{"SecondDevicePluggedIn", false,
                                      [](CoreRig& rig) { rig.plug(rig.addTwin()); }, true},
                             // Unplugging the earlier device leaves the update alone; plugged in
                             // again it is listed last, and current.
                             LostCase{"EarlierDeviceUnpluggedAndPluggedInAgain", true,
                                      [](CoreRig& rig) {
                                        rig.unplug(rig.addTwin());
                                        for (int i = 0; i < 3; ++i) rig.step();
                                        EXPECT_TRUE(rig.updating())
                                            << "the update stopped for another device's removal";
                                        EXPECT_FALSE(rig.logged(kFailureLine));
                                        rig.plug(rig.addTwin());
                                      },
                                      true},
                             // Forgotten, then found again at the next change of the device set.
                             LostCase{"InputReportThenAnyDeviceChange", false,
                                      [](CoreRig& rig) {
                                        rig.inputReport({0x01, 0x02, 0x03});
                                        rig.plug(sim::SimBus::kMouse);
                                      },
                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zk::test
