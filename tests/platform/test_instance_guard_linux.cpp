// The Linux guard within one process: one holder a name, given back on
// release; the program's own path; an unsafe runtime directory is not used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/instance_guard.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

TEST(InstanceGuardName, ProgramPathIsThisExecutable) {
  EXPECT_EQ(fs::path(programPath()), fs::canonical("/proc/self/exe"));
}

// Each test gets a fresh directory as XDG_RUNTIME_DIR. The variable belongs to the whole process,
// so TearDown puts it back for the tests that follow.
class GuardInRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zk-guard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (old) old_ = old;
    // Tells a variable set to an empty string from one not set at all, so TearDown restores either
    // exactly.
    hadOld_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(dir_);
  }
  std::string dir_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(GuardInRuntimeDir, OneHolderPerNameUntilReleased) {
  // The random directory in the name keeps runs side by side from contending for one guard.
  const std::u16string name = u"/opt/zk/zk19-updater " + std::u16string(dir_.begin(), dir_.end());
  auto first = std::make_unique<InstanceGuard>(name);
  ASSERT_TRUE(first->acquired());
  {
    InstanceGuard second(name);
    EXPECT_FALSE(second.acquired());
    EXPECT_EQ(second.name(), name);
    InstanceGuard other(name + u"2");
    EXPECT_TRUE(other.acquired());
  }
  first->release();
  EXPECT_FALSE(first->acquired());
  InstanceGuard third(name);
  EXPECT_TRUE(third.acquired());
  // The destructor runs while third holds the name; fourth being refused shows that third's hold
  // survived.
  first.reset();  // a second release changes nothing
  InstanceGuard fourth(name);
  EXPECT_FALSE(fourth.acquired());
}

TEST_F(GuardInRuntimeDir, ARuntimeDirectoryOthersCanWriteIsNotUsed) {
  // mkdtemp created the directory with mode 0700; this opens it to everyone.
  chmod(dir_.c_str(), 0777);
  const std::u16string name = u"/opt/zk/unsafe " + std::u16string(dir_.begin(), dir_.end());
  InstanceGuard guard(name);
  EXPECT_TRUE(guard.acquired()) << "the per-user directory in /tmp is used instead";
  // Checked while the guard is still held.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace zk::test
