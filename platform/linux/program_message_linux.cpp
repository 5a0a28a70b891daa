// Linux: a program always has its standard output and error.
#include <cstdio>

#include "platform/program_message.h"

namespace zk {

void showProgramMessage(const std::string& /*title*/, const std::string& text, MessageKind kind) {
  std::FILE* out = kind == MessageKind::Answer ? stdout : stderr;
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

}  // namespace zk
