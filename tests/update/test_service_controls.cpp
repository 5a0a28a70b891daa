// The erase-chip service command against the simulated device: the device
// is marked incomplete before its flash goes, and one that does not
// confirm the marking is not erased.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "update/service_controls.h"
#include "update_rig.h"

namespace zk::test {
namespace {

struct EraseChipCase {
  const char* name;
  std::function<void(sim::SimDevice&)> arrange;  // after the device is attached
  bool erased;                                   // the erase reached the device and ran
  std::uint8_t state;                            // byte 254 afterwards
  std::string label;                             // what the next poll shows
};
void PrintTo(const EraseChipCase& c, std::ostream* os) { *os << c.name; }

// Index of the first transfer sent with `command`, or -1.
long firstSendOf(const sim::SimDevice& device, std::uint8_t command) {
  const auto& all = device.transfers();
  const auto it = std::find_if(all.begin(), all.end(), [command](const sim::Transfer& t) {
    return t.kind == sim::TransferKind::Send && t.ok && t.command == command;
  });
  return it == all.end() ? -1 : static_cast<long>(it - all.begin());
}

class EraseChip : public UpdateRig, public ::testing::WithParamInterface<EraseChipCase> {
 public:
  ServiceControls controls{protocol, state};
};

TEST_P(EraseChip, MarksTheFirmwareIncompleteFirstAndErasesOnlyAConfirmedDevice) {
  const EraseChipCase& c = GetParam();
  attach();
  ASSERT_EQ(window.Label1, kVersionLine);
  c.arrange(device);
  device.clearRecording();
  const std::vector<std::uint8_t> flashBefore = device.flash;

  controls.Button2Click();

  const bool allErased = std::all_of(device.flash.begin(), device.flash.end(),
                                     [](std::uint8_t b) { return b == 0xFF; });
  EXPECT_EQ(allErased, c.erased);
  if (!c.erased) {
    EXPECT_EQ(device.receivedOf(sim::op::kEraseChip), 0) << "an unconfirmed device was erased";
    EXPECT_EQ(device.flash, flashBefore);
  } else {
    const long marking = firstSendOf(device, sim::op::kWrite);
    const long erase = firstSendOf(device, sim::op::kEraseChip);
    ASSERT_GE(marking, 0);
    EXPECT_LT(marking, erase) << "the flash went before the marking";
  }
  EXPECT_EQ(device.firmwareState(), c.state);

  // The window tells the truth about the device from the next poll on.
  turn();
  EXPECT_EQ(window.Label1, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    ServiceControls, EraseChip,
    ::testing::Values(
        EraseChipCase{"MarkingConfirmed", [](sim::SimDevice&) {}, true, kIncomplete, kReloadLine},
        // Every send of the marking fails: the device keeps its flash and
        // its word on it.
        EraseChipCase{"MarkingNeverReceived",
                      [](sim::SimDevice& d) { failSendsOfFirst(d, sim::op::kWrite, 8); }, false, 1,
                      kVersionLine},
        // The device took the marking but its echoes came back wrong.
        EraseChipCase{"MarkingNeverConfirmed", [](sim::SimDevice& d) { d.corruptNextEchoes(4); },
                      false, kIncomplete, kReloadLine},
        // The device wrote the byte but answered busy past the time a
        // write is given.
        EraseChipCase{
            "MarkingAnsweredBusy",
            [](sim::SimDevice& d) { d.scriptStatusFor(sim::op::kWrite, std::vector<int>(20, 5)); },
            false, kIncomplete, kReloadLine},
        // The device echoed the marking and never stored it: its read-back
        // still says 1, so the flash stays and so does its word on it.
        EraseChipCase{"MarkingEchoedNotStored",
                      [](sim::SimDevice& d) { d.eepromWritesStored = false; }, false, 1,
                      kVersionLine}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zk::test
