// The one start-up of the command line, for the program and the tests'
// build of it: the command line first (before the lock, the devices or
// anything else), then the lock of the devices (refused: one line, exit 4),
// the ending of "Qelvar.exe", the list of attached devices and the command.
#pragma once

#include "app/cli/cli_parts.h"

namespace zk::cli {

// Returns the exit status (cli_options.h).
int runCli(int argc, char** argv, const CliParts& parts);

}  // namespace zk::cli
