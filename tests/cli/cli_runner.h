// Runs the command line's test build as a user would, with the test's
// nodes and a runtime folder of the test's own (so that the lock of the
// devices is the test's, whatever else runs on the machine): its output,
// its errors and its exit status, through pipes or on a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zk::test {

struct CliRun {
  int status = -1;  // the exit status; -1 when it did not end in time
  std::string out;
  std::string err;
  std::vector<std::string> outLines() const { return lines(out); }
  std::vector<std::string> errLines() const { return lines(err); }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> split;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      split.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) split.push_back(text.substr(start));
    return split;
  }
};

class CliRunner {
 public:
  static constexpr int kLimitMs = 60000;

  CliRunner(std::string program, std::vector<std::pair<std::string, std::string>> env)
      : program_(std::move(program)), env_(std::move(env)) {}

  // `whileRunning` is called with the child's pid and the output so far,
  // each time some arrives.
  CliRun run(const std::vector<std::string>& args,
             const std::function<void(pid_t, const std::string&)>& whileRunning = {}) const {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      exec(args);
    }
    close(out[1]);
    close(err[1]);
    CliRun result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    drain(pid, fds, sinks, 2, whileRunning, result.out);
    close(out[0]);
    close(err[0]);
    result.status = reap(pid);
    return result;
  }

  // On a pseudo-terminal: what the terminal received, output and errors
  // together.
  CliRun runOnTerminal(const std::vector<std::string>& args) const {
    int master = -1;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) exec(args);
    CliRun result;
    pollfd fds[1] = {{master, POLLIN, 0}};
    std::string* sinks[1] = {&result.out};
    drain(pid, fds, sinks, 1, {}, result.out);
    close(master);
    result.status = reap(pid);
    return result;
  }

 private:
  [[noreturn]] void exec(const std::vector<std::string>& args) const {
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program_.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program_.c_str(), argv.data());
    _exit(127);
  }

  static void drain(pid_t pid, pollfd* fds, std::string** sinks, int count,
                    const std::function<void(pid_t, const std::string&)>& whileRunning,
                    const std::string& watched) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    int open = count;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
      if (poll(fds, static_cast<nfds_t>(count), 200) <= 0) continue;
      for (int i = 0; i < count; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          fds[i].fd = -1;  // ended (a terminal's end reads as EIO)
          --open;
          continue;
        }
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
      if (whileRunning) whileRunning(pid, watched);
    }
  }

  static int reap(pid_t pid) {
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  std::string program_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// A serial number as the command line names it: each byte as two hex
// digits, its low nibble first (the device's order).
inline std::string serialText(const std::array<std::uint8_t, 12>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kHex[b & 0x0F];
    text += kHex[b >> 4];
  }
  return text;
}

}  // namespace zk::test
