#include "app/command_line.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/program_message.h"
#include "platform/qt/sha256.h"

namespace zk {
namespace {

// These two are kept out of program.options: the parser matches them by hand, and helpText puts
// them ahead of the program's own rows.
const StartOption kHelp{.name = "help", .description = "Shows this help."};
const StartOption kVersion{.name = "version",
                           .description =
                               "Shows the program's version and the carried "
                               "firmware's version and SHA-256."};

Refusal refuse(const ProgramCommandLine& program, const std::string& what) {
  return {program.name + ": " + what + "; see --help"};
}

// The pointer leads into program.options, so it holds only while that vector is left unchanged.
// Null means there is no such option.
const StartOption* find(const ProgramCommandLine& program, std::string_view name) {
  const auto it = std::find_if(program.options.begin(), program.options.end(),
                               [&](const StartOption& o) { return o.name == name; });
  return it == program.options.end() ? nullptr : &*it;
}

}  // namespace

// Writes *value only on success, so a default the caller put there survives a failed parse.
// Leading zeros are accepted, but they count towards the length limit.
bool parseWholeNumber(std::string_view text, long long low, long long high, long long* value) {
  // Digits only: no sign, no blanks, no base prefix; short enough not to
  // overflow.
  if (text.empty() || text.size() > 18) return false;
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // "20" goes 0, 2, 20. Eighteen digits stay below 10^18, which a 64-bit long long holds, so the
    // range test can wait until after the loop.
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

std::string StartOptions::value(std::string_view name, const std::string& otherwise) const {
  const auto it = given.find(name);
  return it == given.end() ? otherwise : it->second;
}

CommandLineResult parseCommandLine(const ProgramCommandLine& program,
                                   const std::vector<std::string>& arguments) {
  StartOptions start;
  bool help = false;
  bool version = false;
  // Each value given, checked once the whole line has been read.
  std::vector<std::pair<const StartOption*, std::string>> checks;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
      continue;
    }
    if (argument == "-v" || argument == "--version") {
      version = true;
      continue;
    }
    // Long options only, and only with two dashes: Qt's own options
    // (-platform and the like) are unknown here, the program takes none.
    if (argument.size() < 3 || argument.rfind("--", 0) != 0) {
      if (!argument.empty() && argument.front() == '-') {
        return refuse(program, "unknown option '" + argument + "'");
      }
      return refuse(program, "unexpected argument '" + argument + "'");
    }
    const std::size_t equals = argument.find('=');
    const std::string name =
        argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::string spelt = "--" + name;
    if (name == kHelp.name || name == kVersion.name) {
      return refuse(program, "option '" + spelt + "' takes no value");
    }
    const StartOption* option = find(program, name);
    if (!option) return refuse(program, "unknown option '" + spelt + "'");
    if (option->valueName.empty()) {
      if (equals != std::string::npos) {
        return refuse(program, "option '" + spelt + "' takes no value");
      }
      start.given[name].clear();
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return refuse(program, "option '" + spelt + "' needs a value (" + spelt + "=" +
                                 option->valueName + ")");
    }
    start.given[name] = value;
    checks.push_back({option, value});
  }
  // --help and --version take the place of the options together, not of
  // a value that will not do.
  if (program.check && !help && !version) {
    const std::string why = program.check(start);
    if (!why.empty()) return refuse(program, why);
  }
  for (const auto& [option, value] : checks) {
    if (!option->check) continue;
    const std::string why = option->check(value);
    if (!why.empty()) return refuse(program, "'--" + option->name + "=" + value + "': " + why);
  }
  if (help) return ShowHelp{};
  if (version) return ShowVersion{};
  return start;
}

std::string whyNoFileName(const std::string& value) {
  if (value.empty()) return "the name is empty";
  if (value.front() == '-')
    return "looks like an option, not a file (a file of that name: ./" + value + ")";
  return {};
}

std::string helpText(const ProgramCommandLine& program) {
  struct Row {
    std::string names;
    std::string description;
  };
  std::vector<Row> rows = {{"-h, --help", kHelp.description},
                           {"-v, --version", kVersion.description}};
  for (const StartOption& option : program.options) {
    std::string names = "--" + option.name;
    if (!option.valueName.empty()) names += "=" + option.valueName;
    rows.push_back({names, option.description});
  }
  // Descriptions start two blanks after the longest name. With "-v, --version" (13) as the
  // longest, "-h, --help" (10) gets 13 - 10 + 2 = 5 blanks.
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.names.size());

  std::string text =
      "Usage: " + program.name + " [options]\n" + program.description + "\n\nOptions:\n";
  for (const Row& row : rows) {
    text +=
        "  " + row.names + std::string(width - row.names.size() + 2, ' ') + row.description + "\n";
  }
  return text;
}

std::string versionText(const std::string& programName, const std::string& firmwareVersion,
                        std::span<const std::uint8_t> image) {
  return programName + " " ZK_PROGRAM_VERSION "\nfirmware " + firmwareVersion +
         "\nfirmware SHA-256 " + sha256Hex(image) + "\n";
}

StartOptions answerCommandLine(const ProgramCommandLine& program, int argc, char** argv,
                               const std::string& firmwareVersion,
                               std::span<const std::uint8_t> image) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
  CommandLineResult result = parseCommandLine(program, arguments);
  if (auto* start = std::get_if<StartOptions>(&result)) return std::move(*start);

  int code = 0;
  if (std::holds_alternative<ShowHelp>(result)) {
    showProgramMessage(program.name, helpText(program), MessageKind::Answer);
  } else if (std::holds_alternative<ShowVersion>(result)) {
    showProgramMessage(program.name, versionText(program.name, firmwareVersion, image),
                       MessageKind::Answer);
  } else {
    showProgramMessage(program.name, std::get<Refusal>(result).line + "\n", MessageKind::Refusal);
    code = 2;
  }
  std::fflush(nullptr);
  // exit() does not unwind the stack: locals here and in the callers are not destroyed.
  std::exit(code);
}

}  // namespace zk
