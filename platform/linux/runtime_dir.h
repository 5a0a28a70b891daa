// Where the program keeps its locks: the user's runtime folder.
#pragma once

#include <string>

namespace zk::linux_system {

// $XDG_RUNTIME_DIR when it is usable (an absolute path to a real folder
// of ours that nobody else may enter), else a folder of our own in /tmp
// made so; empty when neither will do.
std::string runtimeDir();

}  // namespace zk::linux_system
