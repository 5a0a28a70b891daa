// The command line's rules, on a table of options as a program fills it
// in: what is taken, what is refused and with which words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace zk::test {
namespace {

// Pins the parser's answers for a made-up program with one flag and one option that takes a
// number. parse() puts a program name before the given words and hands them, with the table from
// sample(), to parseCommandLine. The result is a variant holding StartOptions, ShowHelp,
// ShowVersion or Refusal, so a test first asks which one came back and then looks inside.
// parseWholeNumber is exercised both through the check of count and directly, and helpText is
// compared whole against the same table.
ProgramCommandLine sample() {
  return {
      .name = "prog",
      .description = "A program.",
      .options = {{.name = "flag", .description = "A flag."},
                  {.name = "count",
                   .valueName = "N",
                   .description = "A number from 0 to 9.",
                   .check =
                       [](const std::string& value) {
                         // An empty string accepts the value; other text becomes the reason in the
                         // refusal line, as in "prog: '--count=10': must be 0 to 9; see --help".
                         // The number itself is dropped, for a check only judges.
                         long long n = 0;
                         return parseWholeNumber(value, 0, 9, &n) ? std::string()
                                                                  : std::string("must be 0 to 9");
                       }}},
  };
}

CommandLineResult parse(std::vector<std::string> arguments) {
  // Stands where argv[0] does, ahead of the words under test.
  arguments.insert(arguments.begin(), "prog");
  return parseCommandLine(sample(), arguments);
}

TEST(CommandLine, TakesFlagsAndValuesInEitherSpellingTheLastValueWinning) {
  struct Case {
    std::vector<std::string> arguments;
    bool flag;
    std::string count;  // "-" when not given
  };
  const Case cases[] = {
      {{}, false, "-"},
      {{"--flag"}, true, "-"},
      {{"--count=3"}, false, "3"},
      {{"--count", "3", "--flag"}, true, "3"},
      {{"--count=3", "--count=0"}, false, "0"},
      {{"--flag", "--flag"}, true, "-"},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = parse(c.arguments);
    // Null when the variant holds another alternative, so the assertion has to come before start
    // is used.
    const auto* start = std::get_if<StartOptions>(&result);
    ASSERT_NE(start, nullptr) << testing::PrintToString(c.arguments);
    EXPECT_EQ(start->isSet("flag"), c.flag) << testing::PrintToString(c.arguments);
    // The dash cannot be mistaken for a given value, since the check of count refuses it.
    EXPECT_EQ(start->isSet("count") ? start->value("count") : "-", c.count)
        << testing::PrintToString(c.arguments);
  }
}

TEST(CommandLine, HelpAndVersionAnswerUnlessSomethingIsRefused) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--flag", "-h"})));
  // Help wins even though the version was asked for first.
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--version", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse({"-v", "--count=1"})));
  // A wrong word after the question is still wrong: it is named, not
  // silently dropped.
  EXPECT_TRUE(std::holds_alternative<Refusal>(parse({"--help", "stray"})));
  // 10 is outside 0 to 9, so values are checked even after a question that could already be
  // answered.
  EXPECT_TRUE(std::holds_alternative<Refusal>(parse({"--version", "--count=10"})));
}

TEST(CommandLine, RefusesWithOneLineThatNamesTheWordAndPointsToHelp) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // The word after --count is its value even with a leading dash, and the line quotes the two
  // joined: "--count", "-1" becomes '--count=-1'. "--count=" hands an empty value to the check,
  // while a bare "--count" at the end has none. An unknown option is named without its "=1".
  const Case cases[] = {
      {{"--nope"}, "prog: unknown option '--nope'; see --help"},
      {{"--nope=1"}, "prog: unknown option '--nope'; see --help"},
      {{"-x"}, "prog: unknown option '-x'; see --help"},
      {{"-platform", "offscreen"}, "prog: unknown option '-platform'; see --help"},
      {{"--help-all"}, "prog: unknown option '--help-all'; see --help"},
      {{"--"}, "prog: unknown option '--'; see --help"},
      {{"stray"}, "prog: unexpected argument 'stray'; see --help"},
      {{"--flag", ""}, "prog: unexpected argument ''; see --help"},
      {{"--flag=1"}, "prog: option '--flag' takes no value; see --help"},
      {{"--help=1"}, "prog: option '--help' takes no value; see --help"},
      {{"--count"}, "prog: option '--count' needs a value (--count=N); see --help"},
      {{"--count=10"}, "prog: '--count=10': must be 0 to 9; see --help"},
      {{"--count", "-1"}, "prog: '--count=-1': must be 0 to 9; see --help"},
      {{"--count="}, "prog: '--count=': must be 0 to 9; see --help"},
      {{"--count=1", "--count=x"}, "prog: '--count=x': must be 0 to 9; see --help"},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = parse(c.arguments);
    const auto* refusal = std::get_if<Refusal>(&result);
    ASSERT_NE(refusal, nullptr) << testing::PrintToString(c.arguments);
    EXPECT_EQ(refusal->line, c.line) << testing::PrintToString(c.arguments);
  }
}

TEST(CommandLine, WholeNumbersAreDigitsOnlyWithinTheirRange) {
  struct Case {
    const char* text;
    bool ok;
  };
  // 20000 is the upper bound itself and 20001 the first number past it. The last text exceeds what
  // a long long can hold and must be refused, not wrapped.
  const Case cases[] = {{"0", true},      {"20000", true}, {"00500", true},
                        {"20001", false}, {"-1", false},   {"+5", false},
                        {" 5", false},    {"5 ", false},   {"0x10", false},
                        {"1e3", false},   {"", false},     {"99999999999999999999999", false}};
  for (const Case& c : cases) {
    // Outside 0 to 20000, so no accepted text could produce it and a write on failure would show.
    long long value = -7;
    EXPECT_EQ(parseWholeNumber(c.text, 0, 20000, &value), c.ok) << '"' << c.text << '"';
    if (!c.ok) {
      EXPECT_EQ(value, -7) << "left alone on failure: " << c.text;
    }
  }
}

TEST(CommandLine, HelpListsTheProgramsOwnOptionsAligned) {
  // The longest spelling, "-v, --version", sets the column: 13 characters and two spaces, so
  // "--count=N" with 9 gets six. The "=N" comes from valueName, which the flag lacks.
  EXPECT_EQ(helpText(sample()),
            "Usage: prog [options]\n"
            "A program.\n"
            "\n"
            "Options:\n"
            "  -h, --help     Shows this help.\n"
            "  -v, --version  Shows the program's version and the carried firmware's version and "
            "SHA-256.\n"
            "  --flag         A flag.\n"
            "  --count=N      A number from 0 to 9.\n");
}

}  // namespace
}  // namespace zk::test
