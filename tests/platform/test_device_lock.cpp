// The lock of the devices within one process: windows share it, the
// command line holds it alone, and a lock given back is free again. On
// Linux in a runtime folder of the test's own, so that nothing else on the
// machine holds it meanwhile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/device_lock.h"

namespace zk::test {
namespace {

using Kind = DeviceLock::Kind;

class DeviceLockTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    char pattern[] = "/tmp/zk-device-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* old = getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, old_;
#endif
};

TEST_F(DeviceLockTest, WindowsShareItAndTheCommandLineHoldsItAlone) {
  const struct {
    Kind held, asked;
    bool taken;
  } cases[] = {
      {Kind::Shared, Kind::Shared, true},
      {Kind::Shared, Kind::Exclusive, false},
      {Kind::Exclusive, Kind::Shared, false},
      {Kind::Exclusive, Kind::Exclusive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held) * 2 + static_cast<int>(c.asked));
    {
      DeviceLock held(c.held);
      ASSERT_TRUE(held.acquired());
      EXPECT_EQ(DeviceLock(c.asked).acquired(), c.taken);
    }
    // Given back: the other is free to take it, and one refused took none.
    EXPECT_TRUE(DeviceLock(c.asked).acquired());
    EXPECT_TRUE(DeviceLock(Kind::Exclusive).acquired());
  }
}

TEST_F(DeviceLockTest, TheCommandLineWaitsForEveryWindowToGo) {
  auto first = std::make_unique<DeviceLock>(Kind::Shared);
  auto second = std::make_unique<DeviceLock>(Kind::Shared);
  ASSERT_TRUE(first->acquired() && second->acquired());
  first.reset();
  EXPECT_FALSE(DeviceLock(Kind::Exclusive).acquired());
  second.reset();
  EXPECT_TRUE(DeviceLock(Kind::Exclusive).acquired());
}

}  // namespace
}  // namespace zk::test
