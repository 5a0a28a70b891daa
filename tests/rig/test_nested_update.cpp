// A second update started from inside a modal box of the first, as the
// main window allows: the box has no owner, and after an unplug and re-plug
// handled inside it the poll arms B1 again.
#include <gtest/gtest.h>

#include <string>

#include "core_rig.h"

namespace zk::test {
namespace {

// The core with the device attached; every broken rule fails the test.
class NestedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.onViolation = [](const std::string& what) { ADD_FAILURE() << what; };
    rig.start();
    ASSERT_TRUE(rig.attach());
  }

  // Inside the first "Ошибка записи" box, the device is re-plugged and
  // updated to the end; `done` tells that it happened.
  void updateInsideTheFirstWriteErrorBox(bool& done) {
    rig.boxLoop = [this, &done](const ShownBox& shown) {
      if (shown.text != "Ошибка записи" || done) return;
      done = true;
      rig.unplug();
      ASSERT_TRUE(rig.attach());
      EXPECT_TRUE(rig.update());
    };
  }

  CoreRig rig;
};

// The first update's tick is still on the stack while the second one
// streams. A block of the second update whose exchange shows its
// "Ошибка записи" box must not be overtaken by the completion: here the
// device programs nothing for that block, so a success would leave a hole
// in flash (one that a comparison with the image cannot always show: the
// block may be all 0xFF in the image, like erased flash).
TEST_F(NestedUpdate, NoSuccessWhileABlockOfTheUpdateIsStillUnconfirmed) {
  int box = 0;
  rig.boxLoop = [&](const ShownBox&) {
    ++box;
    if (box == 1) {
      // The checksum box of the first update's first block: the device is
      // unplugged and plugged in again, polled, and updated anew.
      rig.unplug();
      ASSERT_TRUE(rig.attach());
      ASSERT_TRUE(rig.click());
      // The next block the device gets is neither programmed nor echoed
      // back right.
      rig.device().writeBits = false;
      rig.device().corruptNextEchoes(4);
    } else if (box == 2) {
      // That block's "Ошибка записи" box: the user leaves it open while the
      // window goes on.
      rig.device().writeBits = true;
      for (int i = 0; i < 200 && !rig.window.timerEnabled(TimerId::Timer1); ++i) rig.step();
    }
  };
  rig.device().wrongNextChecksums(1);
  ASSERT_TRUE(rig.click());
  rig.runWhileUpdating();
  rig.deliver();

  EXPECT_LT(rig.wire().blocksConfirmed(), WireWatch::kBlocks) << "no block went unconfirmed";
  EXPECT_FALSE(rig.logged(kSuccessLine));
  EXPECT_TRUE(rig.violations.empty());
}

// The first update's completion shows the "Ошибка записи" box of its
// marking; inside it the device is re-plugged and updated to the end. The
// second update's success must stay the last word: the first completion,
// resumed after the box, may not add its own outcome or overwrite the
// second one's.
TEST_F(NestedUpdate, ACompletionResumedAfterItsBoxLeavesTheNewUpdateAlone) {
  bool updatedInBox = false;
  updateInsideTheFirstWriteErrorBox(updatedInBox);
  ASSERT_TRUE(rig.click());
  for (int i = 0; i < 200 && !rig.window.timerEnabled(TimerId::Timer3); ++i) rig.step();
  ASSERT_TRUE(rig.window.timerEnabled(TimerId::Timer3)) << "no completion";
  rig.device().corruptNextEchoes(4);  // the completion's marking is not confirmed
  rig.step();
  ASSERT_TRUE(updatedInBox);

  EXPECT_TRUE(rig.flashHoldsImage());
  EXPECT_EQ(rig.device().firmwareState(), 1);
  ASSERT_FALSE(rig.window.LB.empty());
  EXPECT_EQ(rig.window.LB.back(), kSuccessLine);
  EXPECT_FALSE(rig.logged(kFailureLine));
  EXPECT_TRUE(rig.core.update().Succeeded());
  EXPECT_TRUE(rig.violations.empty());
}

// The "Ошибка записи" box of the first update's 0x88 marking: inside it the
// device is re-plugged and updated to the end. The first click, resumed
// after its box, must leave the timers and the outcome to the newer update:
// no streaming of its own, no second completion.
TEST_F(NestedUpdate, APreparationResumedAfterItsMarkingBoxLeavesTheNewUpdateAlone) {
  bool updatedInBox = false;
  updateInsideTheFirstWriteErrorBox(updatedInBox);
  rig.device().corruptNextEchoes(4);  // the first marking is not confirmed
  ASSERT_TRUE(rig.click());
  ASSERT_TRUE(updatedInBox);
  EXPECT_TRUE(rig.window.timerEnabled(TimerId::Timer1));
  EXPECT_FALSE(rig.updating()) << "the overtaken click streams again";

  rig.runWhileUpdating();
  rig.deliver();
  EXPECT_TRUE(rig.flashHoldsImage());
  EXPECT_EQ(rig.device().firmwareState(), 1);
  ASSERT_FALSE(rig.window.LB.empty());
  EXPECT_EQ(rig.window.LB.back(), kSuccessLine);
  EXPECT_EQ(rig.successes(), 1);
  EXPECT_TRUE(rig.violations.empty());
}

// The device unplugged and plugged in again inside the box of the 0x88
// marking: the removal has handed back to the poll, and the preparation,
// resumed after its box, must not arm the streaming beside it (the new
// attachment was never erased).
TEST_F(NestedUpdate, ADeviceReplugedInsideTheMarkingBoxGetsNoStreaming) {
  bool replugged = false;
  rig.boxLoop = [&](const ShownBox& shown) {
    if (shown.text != "Ошибка записи" || replugged) return;
    replugged = true;
    rig.unplug();
    rig.plug();
  };
  rig.device().corruptNextEchoes(4);  // the marking is not confirmed
  ASSERT_TRUE(rig.click());
  ASSERT_TRUE(replugged);
  EXPECT_FALSE(rig.updating());
  EXPECT_TRUE(rig.window.timerEnabled(TimerId::Timer1));
  EXPECT_EQ(rig.device().receivedOf(sim::op::kWriteBlock), 0);
  EXPECT_TRUE(rig.violations.empty());
}

}  // namespace
}  // namespace zk::test
