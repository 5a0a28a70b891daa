// The few words a program says outside its window: the command line's
// answers and refusals, why it cannot start, and what failed beside it
// (a record that stopped being written).
#pragma once

#include <string>

namespace zk {

enum class MessageKind {
  Answer,   // asked for: --help, --version
  Refusal,  // the program will not start
  Trouble,  // something failed that the program goes on without
};

// Shows `text` (UTF-8, its lines ending in "\n") where whoever started the
// program sees it: on the standard output (an answer) or error (a
// refusal); a Windows program started without a console or redirected
// handles, as from a shortcut, has neither, and shows a message box titled
// `title` instead, with an information or error icon, and returns once it
// is dismissed.
void showProgramMessage(const std::string& title, const std::string& text, MessageKind kind);

}  // namespace zk
