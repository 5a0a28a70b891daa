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

#include "form_fixture.h"
#include "texts.h"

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
                [](FormFixture& f) { f.form.reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FineTimersWithoutDevice, AClickWithNoDeviceGivesTheRequestBackAtOnce) {
  FormFixture f;
  f.form->B1Click();
  EXPECT_EQ(f.resolution.requests, 1);
  EXPECT_EQ(f.resolution.releases, 1);
}

}  // namespace
}  // namespace zk::test
