// Windows tests: the folder of the test program, whether the test has a
// wine prefix of its own, a temporary folder of their own, and UTF-16 made
// UTF-8 for comparing with what a child prints.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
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

}  // namespace zk::test
