// Windows tests: starts a program as a user's double click or shortcut
// would (no console, no redirected standard handles) and reads the message
// box it answers with, as a user sees it:
//   message_box_reader PROGRAM [ARGUMENTS...]
// writes the box's text (UTF-8) to standard output, dismisses it with OK,
// and exits with the program's exit code; 125 when no box came within 30 s.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Search {
  DWORD process;
  HWND box = nullptr;
};

BOOL CALLBACK findBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (owner == search->process && std::wstring(cls) == L"#32770" && IsWindowVisible(window)) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// Unix paths (from the tests' shell scripts under wine) on drive Z:.
std::wstring windowsPath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return path;
  std::wstring out = L"Z:" + path;
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::wstring command = L"\"" + windowsPath(argv[1]) + L"\"";
  for (int i = 2; i < argc; ++i) command += L" \"" + std::wstring(argv[i]) + L"\"";
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }

  Search search{child.dwProcessId};
  for (int i = 0; i < 600 && !search.box; ++i) {
    EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
    if (!search.box && WaitForSingleObject(child.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (!search.box) {
    std::fputs("no message box\n", stderr);
    TerminateProcess(child.hProcess, 125);
    return 125;
  }
  Sleep(100);  // the box's text is set before it shows; a moment for safety
  wchar_t text[8192] = {};
  GetDlgItemTextW(search.box, 0xFFFF, text, 8192);  // the box's static text
  std::string out = utf8(text);
  if (out.empty() || out.back() != '\n') out += '\n';
  std::fputs(out.c_str(), stdout);
  std::fflush(nullptr);

  PostMessageW(search.box, WM_COMMAND, IDOK, 0);
  if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
    std::fputs("the program did not end after its box\n", stderr);
    TerminateProcess(child.hProcess, 125);
    return 125;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
