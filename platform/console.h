// What a console program needs of the system's console: whether its
// standard output is a terminal (where it may redraw lines in place), and
// word of the user's interrupt.
#pragma once

#include <functional>

namespace zk {

// Sets the console up for UTF-8 text (Windows: its output code page, and
// the escape sequences that move the cursor) and says whether standard
// output is a terminal.
bool prepareConsoleOutput();

// From now on, Ctrl+C, Ctrl+Break and the console or terminal going away
// (closed, hung up, the process asked to end) call `interrupted` on a
// thread of their own instead of ending the program; it must return
// quickly. When the console is being closed the system ends the program
// soon after (Windows: 5 s), whatever it does.
void onConsoleInterrupt(std::function<void()> interrupted);

}  // namespace zk
