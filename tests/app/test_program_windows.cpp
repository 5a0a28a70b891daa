// The version information the programs' resources give the demo. (Their
// manifest's DPI setting cannot be seen under wine: wine 8 makes every
// process per-monitor aware, whatever its manifest says.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "windows_test_paths.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(ZK_DEMO_PROGRAM).make_preferred();

TEST(DemoOnWindows, CarriesItsVersionAndName) {
  const std::wstring file = kDemo.wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, ZK_PROJECT_VERSION);
  wchar_t* name = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\041904B0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &length));
  EXPECT_EQ(std::wstring(name), L"zk19-updater-demo.exe");
}

}  // namespace
}  // namespace zk::test
