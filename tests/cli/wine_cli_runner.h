// The command line's Windows build run as a process under wine, its
// output and errors each through a pipe, for the tests and the benchmark
// under wine_hid_host.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace zk::test {

using Strings = std::vector<std::string>;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> split;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    split.push_back(line);
  }
  return split;
}
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What waits in `pipe` now, appended to `text`.
inline void drain(HANDLE pipe, std::string& text) {
  DWORD waiting = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &n, nullptr) || n == 0) {
      return;
    }
    text.append(buffer, n);
  }
}

// The command line with its output and errors each through a pipe;
// `meanwhile` is shown its output so far, with its process id, as it comes.
// `flags` are CreateProcess's (CREATE_NEW_CONSOLE: a console of its own).
inline CliRun cli(const Strings& args,
                  const std::function<void(DWORD, const std::string&)>& meanwhile = {},
                  DWORD flags = 0) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = L"\"" + std::filesystem::path(ZK_CLI_UNDER_TEST).wstring() + L"\"";
  for (const std::string& arg : args) command += L" \"" + detail::wide(arg) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  CliRun run;
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags,
                                      nullptr, nullptr, &start, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started) {
    // Read as it comes, until the program has ended: wine may keep a
    // copy of a pipe's write end open after the program is gone, so its
    // end of file is not waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
      drain(outRead, run.out);
      drain(errRead, run.err);
      if (meanwhile && !ended) meanwhile(process.dwProcessId, run.out);
    }
    if (ended) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      run.status = static_cast<int>(code);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

}  // namespace zk::test
