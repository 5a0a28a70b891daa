// Ending processes by image name, with real processes: copies of sleep
// under the names that should and should not be ended. Each test runs in
// a PID namespace of its own (tests/app/own_pid_namespace.cpp, its
// launcher): ending every "Qelvar.exe" of this user there ends only this
// test's copies, never another test's or another test run's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_ender.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};  // the process exited while its /proc files were read
  }
}

// True in the PID namespace that own_pid_namespace makes, whose process 1
// is the launcher.
bool inOwnPidNamespace() {
  const std::string cmdline = readFile("/proc/1/cmdline");
  const std::string program = cmdline.substr(0, cmdline.find('\0'));
  const std::string launcher = "own_pid_namespace";
  return program.size() >= launcher.size() &&
         program.compare(program.size() - launcher.size(), launcher.size(), launcher) == 0;
}

class Sleepers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inOwnPidNamespace()) << "ending by name would reach other tests' processes";
    char pattern[] = "/tmp/zk-ender-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Readable by the other user of the root-only case.
    chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Starts a copy of sleep stored as `file`, with `argv0`, optionally as
  // another user; returns once the new program runs (its comm and
  // cmdline are those of the copy).
  pid_t start(const std::string& file, const std::string& argv0, uid_t user = getuid()) {
    const std::string path = dir_ + "/" + file;
    if (!fs::exists(path)) fs::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0) {
      if (user != getuid() && (setgid(user) != 0 || setuid(user) != 0)) _exit(127);
      execl(path.c_str(), argv0.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    pids_.push_back(pid);
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string wantedComm = file.substr(0, 15) + "\n";
    for (int i = 0; i < 2000; ++i) {
      if (readFile(proc + "/comm") == wantedComm &&
          readFile(proc + "/cmdline").rfind(argv0, 0) == 0) {
        return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the copy " << file << " did not start";
    return pid;
  }

  // Waits for the process to end (bounded, only against a hang); true
  // when SIGKILL ended it.
  bool endsByKill(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        forget(pid);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Whether the process was sent SIGKILL, at once and for good: a signal
  // sent to a process stays in its shared pending set (ShdPnd, SigPnd for
  // one sent to the thread) until it is reaped, dying or a zombie, and a
  // zombie tells what ended it. Only its parent, this test, reaps it.
  static bool sentKill(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"\nShdPnd:", "\nSigPnd:"}) {
      const std::size_t at = status.find(field);
      if (at == std::string::npos) continue;
      const unsigned long long pending =
          std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
      if ((pending >> (SIGKILL - 1)) & 1) return true;
    }
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid && info.si_code == CLD_KILLED && info.si_status == SIGKILL;
  }
  bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  void forget(pid_t pid) { std::erase(pids_, pid); }

  std::string dir_;
  std::vector<pid_t> pids_;
};

TEST_F(Sleepers, EndsTheProcessesOfThatImageNameAndNoOthers) {
  struct Case {
    const char* file;
    const char* argv0;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"Qelvar.exe", "Qelvar.exe", true},
      {"QELVAR.EXE", "QELVAR.EXE", true},  // image names ignore case
      // A Windows program under a compatibility layer: its image name in
      // argv[0] after the Windows path.
      {"sleep", "C:\\Program Files\\Qelvar\\Qelvar.exe", true},
      {"Qelvar.exe.bak", "Qelvar.exe.bak", false},
      {"MyQelvar.exe", "MyQelvar.exe", false},
      {"sleep", "/opt/Qelvar.exe/sleep", false},
  };
  std::vector<pid_t> pids;
  for (const Case& c : cases) pids.push_back(start(c.file, c.argv0));

  endProcessesNamed("Qelvar.exe");

  // Sent SIGKILL by the time the call returned, or never: read from the
  // kernel's own state, however far the killed ones have got dying.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sentKill(pids[i]), cases[i].ended) << cases[i].argv0;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].ended) {
      EXPECT_TRUE(endsByKill(pids[i])) << cases[i].argv0;
    } else {
      EXPECT_TRUE(running(pids[i])) << cases[i].argv0;
    }
  }
}

TEST_F(Sleepers, LeavesAnotherUsersProcessAlone) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const uid_t nobody = 65534;
  const pid_t theirs = start("Qelvar.exe", "Qelvar.exe", nobody);
  const pid_t ours = start("Qelvar.exe", "Qelvar.exe");

  endProcessesNamed("Qelvar.exe");

  EXPECT_FALSE(sentKill(theirs));
  EXPECT_TRUE(sentKill(ours));
  EXPECT_TRUE(endsByKill(ours));
  EXPECT_TRUE(running(theirs));
}

TEST(EndProcessesNamed, NeverEndsTheCallingProcess) {
  // A name of its own, so that tests running beside it end nothing here.
  const std::string name = "zkself" + std::to_string(getpid());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_NAME, name.c_str());
    endProcessesNamed(name);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

}  // namespace
}  // namespace zk::test
