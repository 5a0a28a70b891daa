// The command line of zk19-updater-cli: a command (list, update) and its
// options, or --help and --version. Read before anything else is done, so
// that a wrong one is refused in one line (exit 2) before a device is
// looked at.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"

namespace zk::cli {

inline constexpr const char* kProgramName = "zk19-updater-cli";

// The exit statuses.
enum Exit : int {
  kExitDone = 0,          // every device updated, or the list printed
  kExitFailed = 1,        // an update failed or was interrupted
  kExitUsage = 2,         // the command line will not do
  kExitNoDevice = 3,      // no device attached, or not the one asked for
  kExitDevicesInUse = 4,  // another copy of the program holds the devices
};

struct ListCommand {
  bool json = false;
};

struct UpdateCommand {
  std::string device;  // a serial number or a path; empty: not asked
  bool all = false;
  bool json = false;
  std::string recordDir;  // empty: no records
  bool recordSerial = false;
};

using CliCommand = std::variant<ListCommand, UpdateCommand, ShowHelp, ShowVersion, Refusal>;

// `arguments` with the program's name first, UTF-8.
CliCommand parseCliCommandLine(const std::vector<std::string>& arguments);

// What --help says: the commands, their options and the exit statuses.
std::string cliHelpText();

}  // namespace zk::cli
