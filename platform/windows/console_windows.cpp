// Windows: the console's output code page and its virtual-terminal
// sequences, and its control handler (Ctrl+C, Ctrl+Break, the console
// closed), which the system runs on a thread of its own.
#include <windows.h>

#include <utility>

#include "platform/console.h"

namespace zk {
namespace {

std::function<void()>& handler() {
  static std::function<void()> interrupted;
  return interrupted;
}

BOOL WINAPI controlled(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: handler()(); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      handler()();
      // The system ends the program once this returns: the program's own
      // end comes first, within the system's grace.
      Sleep(4500);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

bool prepareConsoleOutput() {
  SetConsoleOutputCP(CP_UTF8);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
  return true;
}

void onConsoleInterrupt(std::function<void()> interrupted) {
  handler() = std::move(interrupted);
  SetConsoleCtrlHandler(controlled, TRUE);
}

}  // namespace zk
