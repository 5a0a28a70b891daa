// A child process with a pipe on its stdin and one on its stdout, read
// line by line. Every wait is bounded, only so that a faulty program fails
// the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zk::test {

// True in the PID namespace that own_pid_namespace makes: its process 1 is
// the launcher, and nothing of the machine outside it can be seen.
inline bool inOwnPidNamespace() {
  std::FILE* in = std::fopen("/proc/1/cmdline", "r");
  if (!in) return false;
  char first[4096] = {};
  const std::size_t n = std::fread(first, 1, sizeof first - 1, in);
  std::fclose(in);
  const std::string_view program(first, strnlen(first, n));
  const std::string_view launcher = "own_pid_namespace";
  return program.size() >= launcher.size() &&
         program.substr(program.size() - launcher.size()) == launcher;
}

class ChildProcess {
 public:
  static constexpr std::chrono::seconds kLimit{30};

  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ChildProcess() {
    if (running()) {
      kill(pid_, SIGKILL);
      reap(true);
    }
    closeStdin();
    if (stdout_ >= 0) close(stdout_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads until a line starting with `prefix` arrives; none when the
  // output ended first.
  std::optional<std::string> waitForLine(std::string_view prefix) {
    for (std::size_t seen = 0;;) {
      for (; seen < lines_.size(); ++seen) {
        if (lines_[seen].rfind(prefix, 0) == 0) return lines_[seen];
      }
      if (!readMore()) return std::nullopt;
    }
  }
  // Everything it printed until its output ended.
  const std::vector<std::string>& allLines() {
    while (readMore()) {
    }
    return lines_;
  }
  const std::vector<std::string>& linesSoFar() const { return lines_; }

  void closeStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Its exit code once it has ended on its own; -1 if it was killed by a
  // signal or did not end in time.
  int exitCode() {
    if (!reap(false)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  bool killedBy(int signal) {
    return reap(false) && WIFSIGNALED(status_) && WTERMSIG(status_) == signal;
  }
  bool running() {
    if (reaped_) return false;
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return r == 0;
  }
  void killHard() {
    kill(pid_, SIGKILL);
    reap(true);
  }

 private:
  bool reap(bool forever) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!reaped_) {
      const pid_t r = waitpid(pid_, &status_, forever ? 0 : WNOHANG);
      if (r == pid_) reaped_ = true;
      if (reaped_ || r < 0) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return reaped_;
  }

  // Reads what is there into lines; false at the end of the output or
  // when the limit has passed.
  bool readMore() {
    if (stdout_ < 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kLimit).count()));
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      close(stdout_);
      stdout_ = -1;
      if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
      return false;
    }
    partial_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace zk::test
