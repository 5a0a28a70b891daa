// A second update started from inside a modal box of the first, as the
// main window allows: the box has no owner, and after an unplug and re-plug
// handled inside it the poll arms B1 again.
#include <gtest/gtest.h>

#include <string>

#include "core_rig.h"

namespace zk::test {
namespace {

// The first update's tick is still on the stack while the second one
// streams. A block of the second update whose exchange shows its
// "Ошибка записи" box must not be overtaken by the completion: here the
// device programs nothing for that block, so a success would leave a hole
// in flash.
TEST(NestedUpdate, NoSuccessWhileABlockOfTheUpdateIsStillUnconfirmed) {
  CoreRig rig;
  rig.onViolation = [](const std::string& what) { ADD_FAILURE() << what; };
  rig.start();
  ASSERT_TRUE(rig.attach());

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
      for (int i = 0; i < 200 && !rig.window.timers[0]; ++i) rig.step();
    }
  };
  rig.device().wrongNextChecksums(1);
  ASSERT_TRUE(rig.click());
  rig.runWhileUpdating();
  rig.deliver();

  EXPECT_FALSE(rig.flashHoldsImage());
  EXPECT_FALSE(rig.logged(CoreRig::kSuccessLine));
  EXPECT_TRUE(rig.violations.empty());
}

}  // namespace
}  // namespace zk::test
