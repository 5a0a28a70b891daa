// The Windows guard within one process: the program's own path, one holder
// a name, given back on release.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/instance_guard.h"

namespace zk::test {
namespace {

TEST(InstanceGuardWindows, ProgramPathIsThisExecutableAndOneHolderPerName) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  const std::wstring self(buffer.data(), n);
  const std::u16string path = programPath();
  EXPECT_EQ(std::wstring(path.begin(), path.end()), self.substr(0, 255));

  const std::u16string name = instanceGuardName(u"C:\\zk\\guard " + path);
  auto first = std::make_unique<InstanceGuard>(name);
  ASSERT_TRUE(first->acquired());
  {
    InstanceGuard second(name);
    EXPECT_FALSE(second.acquired()) << "also within one process";
    InstanceGuard other(name + u"2");
    EXPECT_TRUE(other.acquired());
  }
  first.reset();
  InstanceGuard third(name);
  EXPECT_TRUE(third.acquired());
}

}  // namespace
}  // namespace zk::test
