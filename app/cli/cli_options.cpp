#include "app/cli/cli_options.h"

#include <filesystem>

namespace zk::cli {
namespace {

Refusal refuse(const std::string& what) {
  return {std::string(kProgramName) + ": " + what + "; see --help"};
}

std::string notEmpty(const std::string& value) {
  return value.empty() ? "names no device" : std::string();
}

// The folder must be there: a record a device is made in it once the
// devices are known, and a mistyped folder should not cost an update.
std::string writableFolder(const std::string& value) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (value.empty()) return "names no folder";
  if (!fs::is_directory(fs::u8path(value), error)) return "is not a folder";
  return {};
}

ProgramCommandLine listOptions() {
  return {.name = std::string(kProgramName) + " list",
          .options = {{.name = "json", .description = "One JSON object a device."}}};
}

ProgramCommandLine updateOptions() {
  return {.name = std::string(kProgramName) + " update",
          .options = {
              {.name = "device",
               .valueName = "SERIAL|PATH",
               .description = "The device with this serial number or path.",
               .check = notEmpty},
              {.name = "all", .description = "Every attached device, at the same time."},
              {.name = "json", .description = "JSON lines of events instead of text."},
              {.name = "record",
               .valueName = "DIR",
               .description = "A record of each device's session in DIR.",
               .check = writableFolder},
              {.name = "record-serial", .description = "Records named by the full serial number."},
          }};
}

// The refusals of parseCommandLine name the command's table; they are the
// program's.
Refusal asProgram(Refusal refusal, const ProgramCommandLine& table) {
  const std::string prefix = table.name + ": ";
  if (refusal.line.rfind(prefix, 0) == 0) {
    refusal.line = std::string(kProgramName) + ": " + refusal.line.substr(prefix.size());
  }
  return refusal;
}

}  // namespace

CliCommand parseCliCommandLine(const std::vector<std::string>& arguments) {
  // --help and --version anywhere take the place of everything else.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") return ShowHelp{};
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--version" || arguments[i] == "-v") return ShowVersion{};
  }
  if (arguments.size() < 2) return refuse("a command is needed: list or update");
  const std::string& command = arguments[1];
  std::vector<std::string> rest{arguments[0]};
  rest.insert(rest.end(), arguments.begin() + 2, arguments.end());

  if (command == "list") {
    const ProgramCommandLine table = listOptions();
    CommandLineResult result = parseCommandLine(table, rest);
    if (auto* refusal = std::get_if<Refusal>(&result)) return asProgram(*refusal, table);
    return ListCommand{.json = std::get<StartOptions>(result).isSet("json")};
  }
  if (command == "update") {
    const ProgramCommandLine table = updateOptions();
    CommandLineResult result = parseCommandLine(table, rest);
    if (auto* refusal = std::get_if<Refusal>(&result)) return asProgram(*refusal, table);
    const StartOptions& given = std::get<StartOptions>(result);
    UpdateCommand update{.device = given.value("device"),
                         .all = given.isSet("all"),
                         .json = given.isSet("json"),
                         .recordDir = given.value("record"),
                         .recordSerial = given.isSet("record-serial")};
    if (given.isSet("device") && update.all) {
      return refuse("--device and --all exclude each other");
    }
    if (update.recordSerial && !given.isSet("record")) {
      return refuse("option '--record-serial' needs --record");
    }
    return update;
  }
  if (!command.empty() && command.front() == '-') {
    return refuse("a command is needed before '" + command + "': list or update");
  }
  return refuse("unknown command '" + command + "': list or update");
}

std::string cliHelpText() {
  return std::string("Usage: ") + kProgramName +
         " list [--json]\n"
         "       " +
         kProgramName +
         " update [--device=SERIAL|PATH | --all] [--json] [--record=DIR [--record-serial]]\n"
         "       " +
         kProgramName +
         " --help | --version\n"
         "Lists the attached ZK19 USB devices and updates their firmware.\n"
         "\n"
         "Commands:\n"
         "  list     Every attached device: path, serial number, firmware, battery,\n"
         "           write bits.\n"
         "  update   Updates one device: the one attached, or the one --device names;\n"
         "           with --all every attached device at the same time.\n"
         "\n"
         "Options:\n"
         "  --device=SERIAL|PATH  The device with this serial number or path (update).\n"
         "  --all                 Every attached device, at the same time (update).\n"
         "  --json                JSON lines on standard output instead of text.\n"
         "  --record=DIR          A record of each device's session in DIR, named by its\n"
         "                        serial number, masked but for its last 4 digits (update).\n"
         "  --record-serial       Records named by, and keeping, the full serial number.\n"
         "  -h, --help            Shows this help.\n"
         "  -v, --version         Shows the program's version and the carried firmware's\n"
         "                        version and SHA-256.\n"
         "\n"
         "Exit status:\n"
         "  0  every device updated (or listed)\n"
         "  1  an update failed, or was interrupted (Ctrl+C)\n"
         "  2  a usage error (also: several devices attached and none chosen)\n"
         "  3  no device attached, or not the one asked for\n"
         "  4  another copy of the program (the window or the command line) holds the\n"
         "     devices\n";
}

}  // namespace zk::cli
