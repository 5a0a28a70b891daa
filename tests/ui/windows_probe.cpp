// A small console program the Windows tests start:
//   windows_probe idle          sleeps a minute (a process to be ended)
//   windows_probe probe FILE    writes to FILE how it was started: whether it
//                               has a console window, and the show state its
//                               start-up information asks for
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "idle") == 0) {
    Sleep(60000);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "probe") == 0) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const bool showSet = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0;
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out, "console-window=%d show=%d\n", GetConsoleWindow() != nullptr ? 1 : 0,
                 showSet ? static_cast<int>(startup.wShowWindow) : -1);
    std::fclose(out);
    return 0;
  }
  return 2;
}
