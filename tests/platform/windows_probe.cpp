// A small console program the Windows tests start:
//   windows_probe idle          sleeps a minute (a process to be ended)
//   windows_probe probe FILE    writes to FILE how it was started: whether it
//                               has a console window, the show state its
//                               start-up information asks for, and how many
//                               processes share its console
//   taskkill /F ...             stored as taskkill.exe beside a program, it
//                               stands in for the system's: it writes the
//                               same, after its arguments, into
//                               taskkill.txt in its own folder
// A console program started with CREATE_NO_WINDOW gets a console without a
// window, which lists it; without, under wine, it shares none. The console
// window itself cannot tell the two apart there: wine shows none either way.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool report(std::FILE* out, const std::string& before) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const bool showSet = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0;
  DWORD processes[8] = {};
  const DWORD sharing = GetConsoleProcessList(processes, 8);
  if (!out) return false;
  std::fprintf(out, "%sconsole-window=%d show=%d console-processes=%lu\n", before.c_str(),
               GetConsoleWindow() != nullptr ? 1 : 0,
               showSet ? static_cast<int>(startup.wShowWindow) : -1,
               static_cast<unsigned long>(sharing));
  std::fclose(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "idle") == 0) {
    Sleep(60000);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "probe") == 0) {
    return report(std::fopen(argv[2], "w"), "") ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "/F") == 0) {
    std::string args = "args=";
    for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
    wchar_t file[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, file, MAX_PATH);
    std::wstring folder(file, n);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return report(_wfopen((folder + L"taskkill.txt").c_str(), L"w"), args + " ") ? 0 : 1;
  }
  return 2;
}
