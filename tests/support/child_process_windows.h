// Windows: a child process with a pipe on its stdin and one on its stdout,
// read line by line, and the paths the tests start programs from. Every
// wait is bounded, only so that a faulty program fails the test instead of
// hanging it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zk::test {

// The folder of this test program.
inline std::filesystem::path thisProgramDir() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
}

// False under wine in a prefix shared with other tests: ending processes
// by name there would reach theirs. wine-run.sh --own-prefix gives each
// test a prefix of its own (named "...-own.XXXXXX"); Windows itself has no
// WINEPREFIX, and the tests' machine is their own there.
inline bool inOwnProcessSpace() {
  wchar_t prefix[32768] = {};
  if (GetEnvironmentVariableW(L"WINEPREFIX", prefix, 32768) == 0) return true;
  return std::wstring_view(prefix).find(L"-own.") != std::wstring_view::npos;
}

// A fresh folder below the system's temporary folder, removed with the
// object.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    path_ = std::filesystem::path(base) /
            (L"zk-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// UTF-16 to UTF-8, for comparing with what a child prints.
inline std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

class ChildProcess {
 public:
  static constexpr DWORD kLimitMs = 30000;

  // Starts `program` (a full path) with `args` appended to its quoted name.
  // The environment is inherited; stderr goes nowhere.
  explicit ChildProcess(const std::filesystem::path& program, const std::wstring& args = {}) {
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
    if (!args.empty()) line += L" " + args;
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(program.wstring().c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                              0, nullptr, nullptr, &startup, &info);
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
  ~ChildProcess() {
    if (running()) killHard();
    closeStdin();
    if (stdout_) CloseHandle(stdout_);
    if (process_) CloseHandle(process_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  DWORD startError() const { return error_; }  // why it did not start
  DWORD id() const { return id_; }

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
    if (stdin_) CloseHandle(stdin_);
    stdin_ = nullptr;
  }
  // Its exit code once it has ended; -1 if it did not end in time.
  int exitCode() {
    if (!process_ || WaitForSingleObject(process_, kLimitMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Whether it ends within `ms`.
  bool endsWithin(DWORD ms) const {
    return process_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
  }
  // Ends it as a crash would: no clean-up of its own runs.
  void killHard() {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, kLimitMs);
  }

 private:
  // Reads what is there into lines; false at the end of the output or
  // when the limit has passed.
  bool readMore() {
    if (!stdout_) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(stdout_, nullptr, 0, nullptr, &available, nullptr)) {
        return endOfOutput();  // every writer has gone
      }
      if (available > 0) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(stdout_, buffer, sizeof buffer, &n, nullptr) || n == 0) return endOfOutput();
    partial_.append(buffer, n);
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      std::string line = partial_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // text-mode stdout
      lines_.push_back(std::move(line));
      partial_.erase(0, nl + 1);
    }
    return true;
  }
  bool endOfOutput() {
    CloseHandle(stdout_);
    stdout_ = nullptr;
    if (!partial_.empty()) lines_.push_back(std::exchange(partial_, {}));
    return false;
  }

  bool started_ = false;
  DWORD error_ = 0;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  HANDLE stdin_ = nullptr;
  HANDLE stdout_ = nullptr;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace zk::test
