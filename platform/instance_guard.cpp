/*
 * Turns a program path into the guard's name and lets the default constructor take the guard under
 * it.
 */
#include "platform/instance_guard.h"

#include <algorithm>

namespace zk {

std::u16string instanceGuardName(std::u16string_view path) {
  std::u16string name(path.substr(0, std::min(path.size(), kGuardNameMaxUnits)));
  std::replace(name.begin(), name.end(), u'\\', u'/');
  return name;
}

InstanceGuard::InstanceGuard() : InstanceGuard(instanceGuardName(programPath())) {}

}  // namespace zk
