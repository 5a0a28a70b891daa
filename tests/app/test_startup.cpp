// Start-up with real processes: the single-instance guard per program
// file, the refusal box of a second copy, and the ending of "Qelvar.exe"
// at start-up. Each test has a runtime directory of its own, so the
// guards of tests running side by side do not meet, and runs in a PID
// namespace of its own (tests/app/own_pid_namespace.cpp, its launcher), so
// that the start-up's ending of every "Qelvar.exe" of this user ends only
// this test's processes, never those of another test or test run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/device_lock.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

const char* const kRefusal = "Вы пытаетесь запустить программу повторно";

bool anyBox(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("box", 0) == 0; });
}
bool anyShown(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("shown", 0) == 0; });
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inOwnPidNamespace()) << "the start-up would end other tests' processes";
    char pattern[] = "/tmp/zk-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);  // 0700: a valid runtime directory
    runtime_ = pattern;
    program_ = fs::canonical(ZK_UPDATER_UNDER_TEST).string();
  }
  void TearDown() override { fs::remove_all(runtime_); }

  std::unique_ptr<ChildProcess> start(const std::string& program) {
    return std::make_unique<ChildProcess>(
        program, std::vector<std::string>{},
        std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", runtime_},
                                                         {"QT_QPA_PLATFORM", "offscreen"}});
  }
  // A running copy whose window is up, or a failure.
  std::unique_ptr<ChildProcess> startShown(const std::string& program) {
    auto child = start(program);
    EXPECT_TRUE(child->waitForLine("shown\t")) << program;
    return child;
  }
  std::string copyOfProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(program_, path);
    return path;
  }

  std::string runtime_;
  std::string program_;
};

TEST_F(Startup, ASecondCopyOfTheSameFileIsRefusedWithABoxWhileTheFirstRunsOn) {
  auto first = startShown(program_);
  EXPECT_FALSE(anyBox(first->linesSoFar())) << "a plain start shows no box";
  EXPECT_EQ(first->linesSoFar().back(), "shown\tПрошивка версии H1.06 для ЗК19 ");

  auto second = start(program_);
  const std::vector<std::string> said = second->allLines();
  EXPECT_EQ(second->exitCode(), 0);
  const std::vector<std::string> expected = {
      "box\terror\t" + program_ + "\t" + kRefusal,
      "exit\t0",
  };
  EXPECT_EQ(said, expected) << "one box titled with the path, no window";

  EXPECT_TRUE(first->running());
  first->closeStdin();
  EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(Startup, CopiesFromDifferentFilesRunSideBySide) {
  const std::string other = copyOfProgram(runtime_ + "/other/updater_under_test");
  auto first = startShown(program_);
  auto second = startShown(other);
  auto third = startShown(copyOfProgram(runtime_ + "/OTHER/updater_under_test"));
  for (auto* child : {first.get(), second.get(), third.get()}) {
    child->closeStdin();
    EXPECT_EQ(child->exitCode(), 0);
  }
}

TEST_F(Startup, WhileTheCommandLineHoldsTheDevicesTheWindowRefusesWithABox) {
  // The lock in the test's runtime directory, as the copies take it.
  const auto commandLineLock = [this] {
    const char* old = getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    auto lock = std::make_unique<DeviceLock>(DeviceLock::Kind::Exclusive);
    if (old) {
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    return lock;
  };
  {
    const auto commandLine = commandLineLock();
    ASSERT_TRUE(commandLine->acquired());
    auto refused = start(program_);
    const std::vector<std::string> expected = {
        "box\terror\t" + program_ + "\tУстройства заняты командной строкой",
        "exit\t4",
    };
    EXPECT_EQ(refused->allLines(), expected) << "one box, no window";
    EXPECT_EQ(refused->exitCode(), 4);
  }
  // Given back: a window starts, and holds its share until it ends.
  auto window = startShown(program_);
  EXPECT_FALSE(commandLineLock()->acquired());
  window->closeStdin();
  EXPECT_EQ(window->exitCode(), 0);
  EXPECT_TRUE(commandLineLock()->acquired());
}

TEST_F(Startup, ANewStartSucceedsOnceTheFirstCopyHasEndedOrDied) {
  auto first = startShown(program_);
  first->closeStdin();
  ASSERT_EQ(first->exitCode(), 0);

  auto second = startShown(program_);
  EXPECT_FALSE(anyBox(second->linesSoFar()));
  second->killHard();  // the system drops its guard

  auto third = startShown(program_);
  EXPECT_FALSE(anyBox(third->linesSoFar()));
}

TEST_F(Startup, APathLongerThan255UnitsIsGuardedAndTitledByItsFirst255) {
  // Two files whose paths agree in their first 255 characters.
  std::string dir = runtime_;
  while (dir.size() < 240)
    dir += "/" + std::string(std::min<std::size_t>(60, 240 - dir.size()), 'd');
  const std::string a = copyOfProgram(dir + "/updater-copy-a");
  const std::string b = copyOfProgram(dir + "/updater-copy-b");
  ASSERT_GT(a.size(), 255u);
  ASSERT_EQ(a.substr(0, 255), b.substr(0, 255));

  auto first = startShown(a);
  auto second = start(b);
  const std::vector<std::string> said = second->allLines();
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_FALSE(anyShown(said));
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.front(), "box\terror\t" + a.substr(0, 255) + "\t" + kRefusal);
}

TEST_F(Startup, AProcessOfThisUserNamedQelvarExeIsEndedAtStartUp) {
  const std::string sleeper = runtime_ + "/Qelvar.exe";
  fs::copy_file("/bin/sleep", sleeper);
  auto qelvar = std::make_unique<ChildProcess>(sleeper, std::vector<std::string>{"60"},
                                               std::vector<std::pair<std::string, std::string>>{});
  // Started once it carries its new name.
  const std::string comm = "/proc/" + std::to_string(qelvar->id()) + "/comm";
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(comm);
    std::string name;
    std::getline(in, name);
    if (name == "Qelvar.exe") break;
    usleep(5000);
  }

  auto program = startShown(program_);
  EXPECT_TRUE(qelvar->killedBy(SIGKILL));
  EXPECT_FALSE(anyBox(program->linesSoFar())) << "ending it shows nothing";
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace zk::test
