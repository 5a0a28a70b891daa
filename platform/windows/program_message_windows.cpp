// Windows: the program is a GUI program. Started from a console, or with
// its handles redirected (a test, a script), it writes to them; started
// from a shortcut or a double click nobody would see that, so it shows a
// box.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/program_message.h"

namespace zk {
namespace {

std::wstring wide(const std::string& utf8) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

bool hasHandles() {
  if (GetConsoleWindow()) return true;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
}

}  // namespace

void showProgramMessage(const std::string& title, const std::string& text, MessageKind kind) {
  if (hasHandles()) {
    std::FILE* out = kind == MessageKind::Answer ? stdout : stderr;
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return;
  }
  std::string shown = text;
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  // The box breaks a long line where it likes, after a hyphen too ("see
  // --" / "help"): each clause of a refusal stands on a line of its own,
  // so that the hint that ends it stays whole.
  if (kind == MessageKind::Refusal) {
    for (std::size_t at = shown.find("; "); at != std::string::npos; at = shown.find("; ", at)) {
      shown.replace(at, 2, ";\n");
    }
  }
  const UINT icon = kind == MessageKind::Answer ? MB_ICONINFORMATION : MB_ICONERROR;
  MessageBoxW(nullptr, wide(shown).c_str(), wide(title).c_str(),
              MB_OK | MB_TOPMOST | MB_SETFOREGROUND | icon);
}

}  // namespace zk
