// Windows: starting a system command with no window of its own, as the
// ending of other programs does.
#pragma once

#include <string>

namespace zk {

// Starts `commandLine` (the program is looked up as CreateProcessW does)
// with no console window (CREATE_NO_WINDOW) and its first window hidden
// (SW_HIDE), inheriting no handles, and does not wait for it. False when it
// could not be started.
bool startHidden(const std::wstring& commandLine);

}  // namespace zk
