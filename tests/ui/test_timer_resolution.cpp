// The fine timer resolution the window asks for: from the click of B1
// until the update ends, one request and one release, however it ends.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <ostream>
#include <string>

#include "device_contract.h"
#include "form_fixture.h"
#include "texts.h"
#include "wire_watch.h"

namespace zk::test {
namespace {

struct EndCase {
  const char* name;
  std::function<void(FormFixture&)> arm;     // before the click
  std::function<void(FormFixture&)> midway;  // once streaming (null: nothing)
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class FineTimers : public ::testing::TestWithParam<EndCase> {};

TEST_P(FineTimers, HeldFromTheClickUntilTheUpdateEndsAndReleasedOnce) {
  const EndCase& c = GetParam();
  FormFixture f;
  f.plugDevice();
  QPushButton* B1 = f.child<QPushButton>("B1");
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
  EXPECT_EQ(f.resolution.requests, 0);  // the poll alone asks for nothing
  c.arm(f);

  B1->click();
  EXPECT_EQ(f.resolution.requests, 1);
  QTimer* Timer1 = f.timer("Timer1");
  if (c.midway) {
    ASSERT_EQ(f.resolution.held(), 1);
    QProgressBar* Pr1 = f.child<QProgressBar>("Pr1");
    ASSERT_TRUE(runUntil([&] { return Pr1->value() > 0; }));
    EXPECT_EQ(f.resolution.held(), 1);  // Timer2 switching itself off and on keeps it
    c.midway(f);
  }
  if (f.form) {
    ASSERT_TRUE(runUntil([&] { return Timer1->isActive(); }));
  }
  EXPECT_EQ(f.resolution.requests, 1);
  EXPECT_EQ(f.resolution.releases, 1);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, FineTimers,
    ::testing::Values(
        EndCase{"Succeeds", [](FormFixture&) {},
                [](FormFixture& f) {
                  ASSERT_TRUE(runUntil([&] {
                    return !f.form->findChild<QListWidget*>("LB")
                                ->findItems(QString::fromStdString(kSuccessLine), Qt::MatchExactly)
                                .isEmpty();
                  }));
                }},
        EndCase{"WriteBitsNotSet", [](FormFixture& f) { f.device().writeBits = false; }, nullptr},
        EndCase{"EraseFails", [](FormFixture& f) { f.device().failNextErases(1); }, nullptr},
        EndCase{"DeviceUnpluggedWhileStreaming", [](FormFixture&) {},
                [](FormFixture& f) { f.unplugDevice(); }},
        EndCase{"WindowClosedWhileStreaming", [](FormFixture&) {},
                [](FormFixture& f) { f.form.reset(); }},
        // The poll's restart by a removal gives nothing back that the
        // update's end has given back already.
        EndCase{"SucceedsThenUnplugged", [](FormFixture&) {},
                [](FormFixture& f) {
                  ASSERT_TRUE(runUntil([&] {
                    return !f.form->findChild<QListWidget*>("LB")
                                ->findItems(QString::fromStdString(kSuccessLine), Qt::MatchExactly)
                                .isEmpty();
                  }));
                  f.unplugDevice();
                  f.plugDevice();
                }},
        // B1's handler once more while the period is held: the update starts
        // anew on the period it holds.
        EndCase{"ClickedAgainWhileStreaming", [](FormFixture&) {},
                [](FormFixture& f) { f.form->B1Click(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A second update started inside a box of the first: the device is
// unplugged and plugged in again there, the poll arms B1 anew, and B1 is
// clicked. The removal ends the first update and gives its period back; the
// second asks for one of its own and holds it while it streams; when both
// have ended every period asked for has been given back, and never was
// more than one held.
struct NestedCase {
  const char* name;
  // Arms the box: the first update shows one where this says.
  std::function<void(FormFixture&)> arm;
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }

class NestedFineTimers : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedFineTimers, ASecondUpdateInsideABoxOfTheFirstHoldsOnePeriodAndGivesItBack) {
  FormFixture f;
  f.plugDevice();
  QPushButton* B1 = f.child<QPushButton>("B1");
  QTimer* Timer1 = f.timer("Timer1");
  FineTimer* Timer2 = f.fineTimer("Timer2");
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
  GetParam().arm(f);

  int boxes = 0;
  bool nestedDone = false;
  f.fakeBox.onShow = [&](const ShownBox&) {
    if (++boxes != 1) return;
    f.device().disarmFaults();
    EXPECT_EQ(f.resolution.held(), 1) << "the first update holds its period in its box";
    f.unplugDevice();
    EXPECT_EQ(f.resolution.held(), 0) << "the removal ends the first update";
    f.plugDevice();
    ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
    B1->click();
    EXPECT_EQ(f.resolution.held(), 1);
    ASSERT_TRUE(runUntil([&] { return Timer2->isActive(); }));
    EXPECT_EQ(f.resolution.held(), 1) << "the second update streams on its own period";
    ASSERT_TRUE(runUntil([&] { return Timer1->isActive(); }));
    nestedDone = true;
  };

  B1->click();
  ASSERT_TRUE(runUntil([&] { return nestedDone && Timer1->isActive(); }));
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(f.resolution.requests, 2);
  EXPECT_EQ(f.resolution.releases, 2);
  EXPECT_EQ(f.resolution.most, 1);
  EXPECT_EQ(f.resolution.fewest, 0);

  // Ended as well, a click on the window afterwards asks and gives back
  // as the first did.
  ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
  B1->click();
  ASSERT_TRUE(runUntil([&] { return Timer1->isActive(); }));
  EXPECT_EQ(f.resolution.held(), 0);
  EXPECT_EQ(f.resolution.most, 1);
}

// The first write of the firmware state after streaming: the completion's.
void armCompletionBox(FormFixture& f) {
  f.device().beforeTransfer = [&f, blocks = 0](sim::TransferKind kind,
                                               std::uint8_t command) mutable {
    if (kind != sim::TransferKind::Send) return;
    if (command == contract::kWriteBlock) ++blocks;
    if (command == contract::kWrite && blocks == static_cast<int>(WireWatch::kBlocks)) {
      blocks = -1;
      f.device().corruptNextEchoes(8);
    }
  };
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, NestedFineTimers,
    ::testing::Values(
        // "Сбой записи 1 " of a block.
        NestedCase{"BlockChecksumBox", [](FormFixture& f) { f.device().wrongNextChecksums(1); }},
        // "Ошибка записи" of the preparation's marking.
        NestedCase{"MarkingBox", [](FormFixture& f) { f.device().corruptNextEchoes(8); }},
        // "Ошибка записи" of the completion's marking.
        NestedCase{"CompletionBox", armCompletionBox}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FineTimersWithoutUpdate, ThePollAloneAsksForNothingAndGivesNothingBack) {
  FormFixture f;
  QPushButton* B1 = f.child<QPushButton>("B1");
  for (int attachment = 0; attachment < 2; ++attachment) {
    f.plugDevice();
    ASSERT_TRUE(runUntil([&] { return B1->isEnabled(); }));
    f.unplugDevice();
  }
  f.form.reset();
  EXPECT_EQ(f.resolution.requests, 0);
  EXPECT_EQ(f.resolution.releases, 0);
}

TEST(FineTimersWithoutDevice, AClickWithNoDeviceGivesTheRequestBackAtOnce) {
  FormFixture f;
  f.form->B1Click();
  EXPECT_EQ(f.resolution.requests, 1);
  EXPECT_EQ(f.resolution.releases, 1);
}

}  // namespace
}  // namespace zk::test
