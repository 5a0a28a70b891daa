// Windows: the system's TASKKILL, started with its console window hidden
// and not waited for. TASKKILL ends only what this user may end.
#include "platform/windows/process_ender_windows.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/process_ender.h"

namespace zk {

bool startHidden(const std::wstring& commandLine) {
  // CreateProcessW may write into the command line.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void endProcessesNamed(std::string_view name) {
  std::wstring command = L"TASKKILL /F /IM ";
  // The names this program ends are ASCII.
  for (char c : name) command += static_cast<wchar_t>(static_cast<unsigned char>(c));
  startHidden(command);
}

}  // namespace zk
