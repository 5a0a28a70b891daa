// Forcibly ending other programs by image name.
#pragma once

#include <string_view>

namespace zk {

// Ends every running process of this user whose image name is `name`
// (compared without regard to ASCII case, as Windows compares image
// names), never another user's. Starts the work and returns without
// waiting for it; failures are silent.
void endProcessesNamed(std::string_view name);

}  // namespace zk
