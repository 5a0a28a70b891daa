// The command line: --help, --version and the start options of a program
// (a table each program fills in). Answered before anything else of the
// start-up, so that a wrong command line is refused before the display,
// the instance guard or the window come into it, and asking a program
// which firmware it carries takes no instance guard, ends no process and
// shows no window, even while a copy runs from the same file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zk {

// One start option, as --help lists it.
struct StartOption {
  std::string name = {};         // the long name, without its dashes
  std::string valueName = {};    // empty for a flag; else the value's name in --help
  std::string description = {};  // one line
  // For an option with a value: why `value` will not do ("must be ..."),
  // or empty when it will. Asked of every value given, in the order given,
  // so a check may keep what it read: the last value it keeps is the one
  // the start options hold.
  std::function<std::string(const std::string& value)> check = {};
};

// A whole number from `low` to `high` (decimal digits only), or nothing.
bool parseWholeNumber(std::string_view text, long long low, long long high, long long* value);

// The start options given, each by its name with its value ("" for a flag);
// a repeated option keeps its last value.
struct StartOptions {
  std::map<std::string, std::string, std::less<>> given;
  bool isSet(std::string_view name) const { return given.find(name) != given.end(); }
  // The value given, or `otherwise`.
  std::string value(std::string_view name, const std::string& otherwise = {}) const;
};

struct ShowHelp {};
struct ShowVersion {};
// One line naming what was wrong, with the hint to --help.
struct Refusal {
  std::string line;
};
using CommandLineResult = std::variant<StartOptions, ShowHelp, ShowVersion, Refusal>;

// What the program is called and says of itself on its command line.
struct ProgramCommandLine {
  std::string name = {};                  // as --help, --version and the refusals call it
  std::string description = {};           // --help's second line
  std::vector<StartOption> options = {};  // besides --help and --version
  // Why the options given will not do together ("option '--a' needs
  // --b"), or empty. Asked once the whole line has been read and before
  // any option's own check, so that nothing is opened for writing before
  // the options are known to fit.
  std::function<std::string(const StartOptions& options)> check = {};
};

// Reads `arguments` (the program's name first, UTF-8). --help (-h) and
// --version (-v) take the place of everything else; an unknown option, a
// stray argument, a value given to a flag or missing from an option that
// takes one, options that do not fit together, an option's value that
// will not do is refused (the first found, in that order).
CommandLineResult parseCommandLine(const ProgramCommandLine& program,
                                   const std::vector<std::string>& arguments);

// For an option that takes a file: why `value` names none, or empty when
// it may. Also a value that looks like an option ("--record --plugged"
// would record into a file named "--plugged").
std::string whyNoFileName(const std::string& value);

// What --help says: the usage, the description and every option, aligned.
std::string helpText(const ProgramCommandLine& program);

// What --version says, one line each after the program's name: the
// program's version, the firmware version it carries and the SHA-256 of
// the carried image's bytes.
std::string versionText(const std::string& programName, const std::string& firmwareVersion,
                        std::span<const std::uint8_t> image);

// Parses the command line and answers --help, --version and refusals where
// the user sees them (standard output or error, or on Windows, where the
// program has no console, a message box), then ends the program: 0 after an
// answer, 2 after a refusal. Returns the start options otherwise.
StartOptions answerCommandLine(const ProgramCommandLine& program, int argc, char** argv,
                               const std::string& firmwareVersion,
                               std::span<const std::uint8_t> image);

}  // namespace zk
