// The guard's name: the program path as the guard and the refusal box use
// it.
#include <gtest/gtest.h>

#include <string>

#include "platform/instance_guard.h"

namespace zk::test {
namespace {

TEST(InstanceGuardName, ReplacesBackslashesAndCutsTo255CodeUnitsChangingNothingElse) {
  struct Case {
    std::u16string path;
    std::u16string name;
  };
  const std::u16string long300 = u"C:\\" + std::u16string(297, u'x');
  const std::u16string cyrillic = u"C:\\Программы\\ЗК19\\Обновление.exe";
  const Case cases[] = {
      {u"C:\\Program Files\\ZK\\zk19-updater.exe", u"C:/Program Files/ZK/zk19-updater.exe"},
      {u"/opt/ZK/Zk19-Updater", u"/opt/ZK/Zk19-Updater"},  // letter case kept
      {cyrillic, u"C:/Программы/ЗК19/Обновление.exe"},
      {long300, u"C:/" + std::u16string(252, u'x')},
      {std::u16string(255, u'\\'), std::u16string(255, u'/')},
      {std::u16string(256, u'a'), std::u16string(255, u'a')},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instanceGuardName(c.path), c.name);
  }
  EXPECT_EQ(instanceGuardName(long300).size(), kGuardNameMaxUnits);
}

}  // namespace
}  // namespace zk::test
