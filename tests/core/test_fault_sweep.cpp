// The device unplugged at every distinct point of an update — around each
// transfer of the preparation, at blocks spread over every streaming tick,
// around the completion's marking — and each time plugged back in and
// updated again. The unplug comes from the device, in the middle of the
// core's transfers, and reaches the core as a real one does: the bus drops
// the device, a scan is posted, the scan's removal is delivered by the loop.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core_rig.h"

namespace zk::test {
namespace {

using sim::TransferKind;

constexpr int kBlocksPerTick = 104;
constexpr int kTicks = 64;
constexpr int kImageBytes = 0x1A000;

// A point of the update, counted in transfers (sends and reads) from the
// click of B1: the device is gone once that many have happened.
struct CutPoint {
  std::string where;
  int transfers;
};

// The transfers of one clean update, from its click.
struct Road {
  int eraseSend = -1;  // index of the erase's send
  int markSend = -1;   // of the marking 0x88
  std::vector<int> blockSends;
  int completeSend = -1;  // of the marking 1
  int total = 0;
};

Road recordRoad() {
  CoreRig rig;
  rig.start();
  EXPECT_TRUE(rig.attach());
  rig.device().recording = true;
  rig.device().clearRecording();
  EXPECT_TRUE(rig.update());
  Road road;
  const auto& transfers = rig.device().transfers();
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const sim::Transfer& t = transfers[i];
    if (t.kind != TransferKind::Send) continue;
    const int index = static_cast<int>(i);
    if (t.command == sim::op::kErase) road.eraseSend = index;
    if (t.command == sim::op::kWriteBlock) road.blockSends.push_back(index);
    if (t.command == sim::op::kWrite) {
      if (!road.blockSends.empty()) {
        road.completeSend = index;
      } else if (road.markSend < 0) {
        road.markSend = index;  // the first of the two, before the erase
      }
    }
  }
  road.total = static_cast<int>(transfers.size());
  EXPECT_TRUE(rig.violations.empty());
  return road;
}

std::vector<CutPoint> cutPoints(const Road& road) {
  std::vector<CutPoint> points;
  // Before and after every transfer of the preparation, up to the first
  // block's send.
  for (int n = 0; n <= road.blockSends.front(); ++n) {
    points.push_back({"preparation, after " + std::to_string(n) + " transfers", n});
  }
  // In every tick: its first, second, a middle and its last block, each
  // before its send and between its send and its read.
  for (int tick = 0; tick < kTicks; ++tick) {
    for (int inTick : {0, 1, kBlocksPerTick / 2, kBlocksPerTick - 1}) {
      const int block = tick * kBlocksPerTick + inTick;
      const int send = road.blockSends[static_cast<std::size_t>(block)];
      const std::string name = "tick " + std::to_string(tick) + " block " + std::to_string(block);
      points.push_back({name + ", before its send", send});
      points.push_back({name + ", before its read", send + 1});
    }
  }
  // The completion: before the marking, between its send and read, after.
  for (int n = road.completeSend; n <= road.total; ++n) {
    points.push_back({"completion, after " + std::to_string(n) + " transfers", n});
  }
  return points;
}

TEST(FaultSweep, UnpluggedAtEveryPointOfAnUpdateThenUpdatedAgain) {
  const Road road = recordRoad();
  ASSERT_GE(road.eraseSend, 0);
  ASSERT_LT(road.markSend, road.eraseSend);
  ASSERT_EQ(road.blockSends.size(), static_cast<std::size_t>(kTicks * kBlocksPerTick));
  ASSERT_GT(road.completeSend, road.blockSends.back());

  for (const CutPoint& point : cutPoints(road)) {
    SCOPED_TRACE(point.where);
    CoreRig rig;
    rig.onViolation = [](const std::string& what) { ADD_FAILURE() << what; };
    rig.start();
    ASSERT_TRUE(rig.attach());
    const std::vector<std::uint8_t> oldFlash = rig.device().flash;

    rig.device().disappearAfter(point.transfers);
    ASSERT_TRUE(rig.click());
    rig.runWhileUpdating();
    rig.deliver();

    // The removal was seen and the poll has taken over again.
    const bool finished = point.transfers >= road.total;
    EXPECT_EQ(rig.core.state().CurrentDevice, nullptr);
    EXPECT_TRUE(rig.logged(kDetachLine));
    EXPECT_TRUE(rig.window.timers[0]);
    EXPECT_FALSE(rig.updating());
    EXPECT_EQ(rig.window.Pr1, 0);
    EXPECT_EQ(rig.logged(kSuccessLine), finished);

    const bool erased = point.transfers > road.eraseSend;
    const bool marked = point.transfers > road.markSend;
    // The last marking reached the device even where its answer did not
    // come back (then the core tells no success, rightly not knowing).
    const bool deviceComplete = point.transfers > road.completeSend;
    if (deviceComplete) {
      EXPECT_EQ(rig.device().firmwareState(), 1);
      EXPECT_TRUE(rig.flashHoldsImage());
    } else if (marked) {
      EXPECT_EQ(rig.device().firmwareState(), CoreRig::kIncomplete);
    } else {
      // Gone before the marking reached it: the device still says complete,
      // so nothing may have been written over what the erase left.
      EXPECT_EQ(rig.device().firmwareState(), 1);
      EXPECT_EQ(rig.device().receivedOf(sim::op::kWriteBlock), 0);
      if (!erased) {
        EXPECT_EQ(rig.device().flash, oldFlash);
      }
    }

    ASSERT_TRUE(rig.attach()) << "B1 not armed after plugging back in";
    EXPECT_TRUE(rig.update());
    EXPECT_TRUE(rig.logged(kSuccessLine));
    EXPECT_TRUE(rig.flashHoldsImage());
    EXPECT_EQ(rig.device().firmwareState(), 1);
    EXPECT_EQ(rig.window.Pr1, kImageBytes);
    EXPECT_TRUE(rig.window.timers[0]);
    if (::testing::Test::HasFailure()) break;  // one point's story is enough
  }
}

}  // namespace
}  // namespace zk::test
