// A child process with a pipe on its stdin and one on its stdout, read
// line by line, for the tests that start real programs. Every wait is
// bounded, only so that a faulty program fails the test instead of hanging
// it. One class for both systems: the reading of lines is shared, starting,
// waiting and ending are each system's own.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zk::test {

#ifndef _WIN32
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
#endif

class ChildProcess {
 public:
  static constexpr int kLimitMs = 30000;
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts `program` (a full path) with `args` and, on top of the
  // inherited environment, `env` (all UTF-8). Its stderr goes where this
  // process's goes (Linux) or nowhere (Windows).
  explicit ChildProcess(const std::filesystem::path& program,
                        const std::vector<std::string>& args = {}, const Environment& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  unsigned long startError() const { return error_; }  // why it did not start
  unsigned long id() const { return id_; }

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

  void closeStdin();
  // Its exit code once it has ended on its own; -1 if it was killed by a
  // signal (Linux) or did not end in time.
  int exitCode();
  bool running();
  // Whether it ends within `ms`.
  bool endsWithin(int ms);
  // Ends it as a crash would: no clean-up of its own runs.
  void killHard();
#ifndef _WIN32
  bool killedBy(int signal) {
    return reap(kLimitMs) && WIFSIGNALED(status_) && WTERMSIG(status_) == signal;
  }
#endif

 private:
  // Reads what is there into lines; false at the end of the output or
  // when the limit has passed.
  bool readMore() {
    std::string chunk;
    const Read read = readChunk(chunk);
    if (read == Read::TimedOut) return false;
    if (read == Read::Ended) {
      if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
      return false;
    }
    partial_ += chunk;
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      std::string line = partial_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text-mode stdout
      lines_.push_back(std::move(line));
      partial_.erase(0, nl + 1);
    }
    return true;
  }
  enum class Read { Some, Ended, TimedOut };
  // Some of its output, once there is some.
  Read readChunk(std::string& chunk);

  bool started_ = false;
  unsigned long error_ = 0;
  unsigned long id_ = 0;
  std::string partial_;
  std::vector<std::string> lines_;

#ifdef _WIN32
  HANDLE process_ = nullptr;
  HANDLE stdin_ = nullptr;
  HANDLE stdout_ = nullptr;
#else
  bool reap(int limitMs);
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  bool reaped_ = false;
#endif
};

#ifdef _WIN32

namespace detail {

inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// The inherited environment with `env` set on top, as CreateProcessW takes
// it; empty when there is nothing to set.
inline std::vector<wchar_t> environmentBlock(const ChildProcess::Environment& env) {
  std::vector<wchar_t> block;
  if (env.empty()) return block;
  std::vector<std::wstring> entries;
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* p = inherited; *p; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : env) {
    const std::wstring key = wide(name) + L"=";
    std::erase_if(entries, [&](const std::wstring& e) {
      return CompareStringOrdinal(e.c_str(), static_cast<int>(key.size()), key.c_str(),
                                  static_cast<int>(key.size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(key + wide(value));
  }
  for (const std::wstring& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace detail

inline ChildProcess::ChildProcess(const std::filesystem::path& program,
                                  const std::vector<std::string>& args, const Environment& env) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    std::abort();
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = nul;
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) line += L" \"" + detail::wide(arg) + L"\"";
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  std::vector<wchar_t> environment = detail::environmentBlock(env);
  PROCESS_INFORMATION info{};
  started_ =
      CreateProcessW(program.wstring().c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : environment.data(),
                     nullptr, &startup, &info);
  if (!started_) error_ = GetLastError();
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  stdin_ = inWrite;
  stdout_ = outRead;
  if (started_) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
  }
}

inline ChildProcess::~ChildProcess() {
  if (running()) killHard();
  closeStdin();
  if (stdout_) CloseHandle(stdout_);
  if (process_) CloseHandle(process_);
}

inline void ChildProcess::closeStdin() {
  if (stdin_) CloseHandle(stdin_);
  stdin_ = nullptr;
}

inline int ChildProcess::exitCode() {
  if (!endsWithin(kLimitMs)) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

inline bool ChildProcess::running() {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

inline bool ChildProcess::endsWithin(int ms) {
  return process_ && WaitForSingleObject(process_, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

inline void ChildProcess::killHard() {
  TerminateProcess(process_, 9);
  WaitForSingleObject(process_, kLimitMs);
}

inline ChildProcess::Read ChildProcess::readChunk(std::string& chunk) {
  if (!stdout_) return Read::Ended;
  const auto end = [this] {
    CloseHandle(stdout_);
    stdout_ = nullptr;
    return Read::Ended;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(stdout_, nullptr, 0, nullptr, &available, nullptr)) {
      return end();  // every writer has gone
    }
    if (available > 0) break;
    if (std::chrono::steady_clock::now() > deadline) return Read::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  char buffer[4096];
  DWORD n = 0;
  if (!ReadFile(stdout_, buffer, sizeof buffer, &n, nullptr) || n == 0) return end();
  chunk.assign(buffer, n);
  return Read::Some;
}

#else  // POSIX

inline ChildProcess::ChildProcess(const std::filesystem::path& program,
                                  const std::vector<std::string>& args, const Environment& env) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  const std::string path = program.string();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  started_ = pid_ > 0;
  if (!started_) error_ = static_cast<unsigned long>(errno);
  id_ = static_cast<unsigned long>(pid_);
}

inline ChildProcess::~ChildProcess() {
  if (running()) killHard();
  closeStdin();
  if (stdout_ >= 0) close(stdout_);
}

inline void ChildProcess::closeStdin() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

inline int ChildProcess::exitCode() {
  if (!reap(kLimitMs)) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

inline bool ChildProcess::running() {
  if (reaped_ || pid_ <= 0) return false;
  const pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return r == 0;
}

inline bool ChildProcess::endsWithin(int ms) { return reap(ms); }

inline void ChildProcess::killHard() {
  kill(pid_, SIGKILL);
  reap(-1);
}

// Waits up to `limitMs` (forever when negative) for it to end.
inline bool ChildProcess::reap(int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!reaped_ && pid_ > 0) {
    const pid_t r = waitpid(pid_, &status_, limitMs < 0 ? 0 : WNOHANG);
    if (r == pid_) reaped_ = true;
    if (reaped_ || r < 0) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return reaped_;
}

inline ChildProcess::Read ChildProcess::readChunk(std::string& chunk) {
  if (stdout_ < 0) return Read::Ended;
  pollfd p{stdout_, POLLIN, 0};
  if (poll(&p, 1, kLimitMs) <= 0) return Read::TimedOut;
  char buffer[4096];
  const ssize_t n = read(stdout_, buffer, sizeof buffer);
  if (n <= 0) {
    close(stdout_);
    stdout_ = -1;
    return Read::Ended;
  }
  chunk.assign(buffer, static_cast<std::size_t>(n));
  return Read::Some;
}

#endif

}  // namespace zk::test
