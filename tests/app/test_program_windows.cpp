// The version information and the manifest the programs' resources give
// the demo. (The manifest's DPI setting cannot be seen at work under wine:
// wine 8 makes every process per-monitor aware, whatever its manifest
// says; so the manifest itself is read.)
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

// Per-monitor aware (v2, with v1 for older Windows): Qt scales the window
// and Windows does not stretch it.
TEST(DemoOnWindows, ItsManifestDeclaresPerMonitorDpiAwareness) {
  HMODULE module = LoadLibraryExW(kDemo.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                             SizeofResource(module, found));
  FreeLibrary(module);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos)
      << manifest;
  EXPECT_EQ(manifest.find("unaware"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace zk::test
