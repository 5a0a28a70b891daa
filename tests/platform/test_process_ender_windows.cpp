// Ending processes by image name on Windows, with real processes: copies of
// a small program under the names that should and should not be ended, and
// the command started without a window. Under wine each test runs in a
// prefix of its own with a wineserver of its own (wine-run.sh --own-prefix,
// its launcher): TASKKILL ends every "Qelvar.exe" of the wineserver, and
// there only this test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/process_ender.h"
#include "platform/windows/process_ender_windows.h"
#include "windows_test_paths.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

const fs::path kProbe = thisProgramDir() / L"windows_probe.exe";

class Sleepers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inOwnProcessSpace()) << "ending by name would reach other tests' processes";
  }
  // A copy of the probe stored as `name` in a folder of its own, idling.
  ChildProcess& start(const std::wstring& name) {
    const fs::path dir = temp_.path() / std::to_wstring(children_.size());
    fs::create_directories(dir);
    fs::copy_file(kProbe, dir / name);
    children_.push_back(
        std::make_unique<ChildProcess>(dir / name, std::vector<std::string>{"idle"}));
    EXPECT_TRUE(children_.back()->started()) << utf8(name);
    return *children_.back();
  }

  TempDir temp_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(Sleepers, EndsEveryProcessOfTheImageNameInAnyLetterCaseAndNoOther) {
  ChildProcess& exact = start(L"Qelvar.exe");
  ChildProcess& lower = start(L"qelvar.exe");
  ChildProcess& upper = start(L"QELVAR.EXE");
  std::vector<ChildProcess*> kept = {&start(L"Qelvar2.exe"), &start(L"xQelvar.exe"),
                                     &start(L"Qelvar.exe.exe"), &start(L"Qelvar.com")};
  for (auto& child : children_) ASSERT_TRUE(child->running());

  endProcessesNamed("Qelvar.exe");
  for (ChildProcess* ended : {&exact, &lower, &upper}) {
    EXPECT_TRUE(ended->endsWithin(ChildProcess::kLimitMs));
  }
  // TASKKILL has gone through the whole list by now; give it a moment more.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (ChildProcess* other : kept) EXPECT_TRUE(other->running());
}

TEST_F(Sleepers, NoSuchProcessIsNoFailure) {
  ChildProcess& other = start(L"Qelvar2.exe");
  endProcessesNamed("Qelvar.exe");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(other.running());
}

// The first line that a started command writes to `report`, waited for.
std::string firstLineWritten(const fs::path& report) {
  std::string line;
  for (int i = 0; i < 3000 && line.empty(); ++i) {
    std::ifstream in(report);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return line;
}

TEST(StartHidden, TheCommandGetsNoConsoleWindowAndAHiddenShowState) {
  TempDir temp;
  const fs::path report = temp.path() / L"probe.txt";
  ASSERT_TRUE(startHidden(L"\"" + kProbe.wstring() + L"\" probe \"" + report.wstring() + L"\""));
  // SW_HIDE, and a console of its own without a window.
  EXPECT_EQ(firstLineWritten(report), "console-window=0 show=0 console-processes=1");
  EXPECT_FALSE(startHidden(L"\"" + (temp.path() / L"absent.exe").wstring() + L"\""));
}

// Under wine, a start with the address space randomised may end before
// main (wine-run.sh says why), so the tests' programs and what they start run
// unrandomised: ADDR_NO_RANDOMIZE in the Linux process's personality.
TEST(WineRun, TheTestProgramAndWhatItStartsRunUnrandomised) {
  const fs::path personality = L"Z:\\proc\\self\\personality";
  if (!fs::exists(personality)) GTEST_SKIP() << "not under wine";
  constexpr unsigned long kNoRandomize = 0x0040000;
  EXPECT_EQ(std::stoul(firstLineWritten(personality), nullptr, 16) & kNoRandomize, kNoRandomize);

  TempDir temp;
  const fs::path report = temp.path() / L"personality.txt";
  ASSERT_TRUE(
      startHidden(L"cmd /c type " + personality.wstring() + L" > \"" + report.wstring() + L"\""));
  const std::string child = firstLineWritten(report);
  ASSERT_FALSE(child.empty());
  EXPECT_EQ(std::stoul(child, nullptr, 16) & kNoRandomize, kNoRandomize);
}

}  // namespace
}  // namespace zk::test
