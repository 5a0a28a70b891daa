// The program's application object, or one line that says why there is
// none: without a display (or with a platform plugin that cannot start)
// Qt would end the program with an abort and a screenful of advice on
// platform plugins.
#pragma once

#include <QApplication>
#include <memory>
#include <string>

namespace zk {

// Makes the application; `argc` must outlive it. Where Qt cannot start
// (no display to show the window on, a platform plugin missing or failing)
// says so in one line with Qt's reason (where a refusal of the command
// line goes, platform/program_message.h) and ends the program with exit
// code 1. What Qt says while it starts is passed on once it has
// started.
std::unique_ptr<QApplication> openApplication(int& argc, char** argv,
                                              const std::string& programName);

}  // namespace zk
