// Start-up with real processes on Windows: the named semaphore per program
// file, the refusal box of a second copy, and the TASKKILL the start-up
// starts. Under wine each test runs in
// a prefix of its own with a wineserver of its own (wine-run.sh
// --own-prefix, its launcher): the start-up's TASKKILL, which ends every
// "Qelvar.exe" of the wineserver, ends none of another test's or test
// run's processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/instance_guard.h"
#include "windows_test_paths.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

const char* const kRefusal = "Вы пытаетесь запустить программу повторно";

bool anyLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The guard's name and the box title: the path with every "\" made "/".
std::string slashed(const fs::path& program) {
  std::wstring name = program.wstring();
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return utf8(name);
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inOwnProcessSpace()) << "the start-up would end other tests' processes";
    program_ = thisProgramDir() / L"updater_under_test.exe";
  }

  // A running copy whose window is up, or a failure.
  std::unique_ptr<ChildProcess> startShown(const fs::path& program) {
    auto child = std::make_unique<ChildProcess>(program);
    EXPECT_TRUE(child->started()) << program << ": error " << child->startError();
    EXPECT_TRUE(child->waitForLine("shown\t")) << program;
    return child;
  }
  fs::path copyOfProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(program_, path);
    return path;
  }
  void stop(ChildProcess& child) {
    child.closeStdin();
    EXPECT_EQ(child.exitCode(), 0);
  }

  fs::path program_;
  TempDir temp_;
};

TEST_F(Startup, ASecondCopyOfTheSameFileIsRefusedWithABoxWhileTheFirstRunsOn) {
  auto first = startShown(program_);
  EXPECT_FALSE(anyLineStartingWith(first->linesSoFar(), "box")) << "a plain start shows no box";

  ChildProcess second(program_);
  const std::vector<std::string> said = second.allLines();
  EXPECT_EQ(second.exitCode(), 0);
  const std::vector<std::string> expected = {
      "box\terror\t" + slashed(program_) + "\t" + kRefusal,
      "exit\t0",
  };
  EXPECT_EQ(said, expected) << "one box titled with the path, no window";

  EXPECT_TRUE(first->running());
  stop(*first);
}

TEST_F(Startup, CopiesFromOtherFoldersOrSpeltInOtherCaseRunSideBySide) {
  auto first = startShown(program_);
  auto second = startShown(copyOfProgram(temp_.path() / L"other" / L"updater_under_test.exe"));
  // The same file, its name spelt otherwise: another semaphore name.
  auto third = startShown(temp_.path() / L"OTHER" / L"UPDATER_UNDER_TEST.EXE");
  for (auto* child : {first.get(), second.get(), third.get()}) {
    EXPECT_FALSE(anyLineStartingWith(child->linesSoFar(), "box"));
    stop(*child);
  }
}

TEST_F(Startup, ANewStartSucceedsOnceTheFirstCopyHasEndedOrWasKilled) {
  auto first = startShown(program_);
  stop(*first);

  auto second = startShown(program_);
  second->killHard();  // its handle goes with it, and with the handle the semaphore

  auto third = startShown(program_);
  EXPECT_FALSE(anyLineStartingWith(third->linesSoFar(), "box"));
  stop(*third);
}

TEST_F(Startup, APathLongerThan255UnitsIsGuardedAndTitledByItsFirst255) {
  // Two files whose paths agree in their first 255 units and are 256 long:
  // a program path must stay below MAX_PATH (260 with its null), so they
  // have no extension, which CreateProcessW allows.
  const fs::path dir = temp_.path() / std::wstring(60, L'd') / std::wstring(60, L'd');
  ASSERT_LT(dir.wstring().size(), 230u);
  std::wstring name = L"updater-copy-";
  name.resize(255 - dir.wstring().size() - 1, L'x');
  ASSERT_EQ((dir / name).wstring().size(), 255u);
  const fs::path a = copyOfProgram(dir / (name + L"a"));
  const fs::path b = copyOfProgram(dir / (name + L"b"));
  ASSERT_EQ(a.wstring().size(), 256u);
  ASSERT_EQ(a.wstring().substr(0, 255), b.wstring().substr(0, 255));

  auto first = startShown(a);
  ChildProcess second(b);
  const std::vector<std::string> said = second.allLines();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(anyLineStartingWith(said, "shown"));
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.front(), "box\terror\t" + slashed(a.wstring().substr(0, 255)) + "\t" + kRefusal);
  stop(*first);
}

// A program looks for a command first in its own folder: a probe stored
// there as taskkill.exe is what the start-up runs, and tells how.
TEST_F(Startup, TheStartUpStartsTaskkillOnQelvarWithAConsoleOfItsOwnAndNoWindow) {
  const fs::path dir = temp_.path() / L"with-probe";
  const fs::path program = copyOfProgram(dir / L"updater_under_test.exe");
  fs::copy_file(fs::path(ZK_WINDOWS_PROBE).make_preferred(), dir / L"taskkill.exe");
  auto child = startShown(program);

  std::string line;
  for (int i = 0; i < 3000 && line.empty(); ++i) {
    std::ifstream in(dir / L"taskkill.txt");
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SW_HIDE, and CREATE_NO_WINDOW: a console without a window, which only
  // the command itself is attached to.
  EXPECT_EQ(line, "args=/F /IM Qelvar.exe console-window=0 show=0 console-processes=1");
  EXPECT_FALSE(anyLineStartingWith(child->linesSoFar(), "box"));
  stop(*child);
}

}  // namespace
}  // namespace zk::test
