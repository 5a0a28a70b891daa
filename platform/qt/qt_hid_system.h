// The system's HID back end and hot-plug source as parts, for a program
// that runs stacks of its own on threads of its own (the command line: one
// stack a device, each on its device's thread). The window takes the whole
// stack from createSystemHidController (qt_hid.h).
#pragma once

#include <functional>
#include <memory>

#include "hid/hid_backend.h"
#include "platform/qt/qt_hid_stack.h"

namespace zk {

// hidraw on Linux, hid.dll on Windows. Callable from any thread.
std::unique_ptr<HidBackend> createSystemHidBackend();

// A hot-plug source made on the calling thread, whose event loop calls
// `changed`: udev's monitor on Linux; on Windows, where the device-node
// broadcast reaches only a thread with a window, a rescan every
// kThreadHotPlugPollMs.
std::unique_ptr<HotPlugSource> createThreadHotPlug(std::function<void()> changed);
inline constexpr int kThreadHotPlugPollMs = 250;

}  // namespace zk
