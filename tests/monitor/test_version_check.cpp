// The integer conversion behind the version check, and the text forms the
// poll derives from raw answer bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "monitor/answer_decoders.h"

namespace zk {
namespace {

struct ConversionCase {
  std::string text;  // each char one character code
  std::optional<std::int32_t> value;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ConvertToIntegerTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertToIntegerTest, AcceptsOrRejects) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(ConvertToInteger(c.text), c.value) << '"' << c.text << '"';
}

using namespace std::string_literals;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, ConvertToIntegerTest,
    ::testing::Values(
        // decimal, with leading blanks and signs
        ConversionCase{"126", 126}, ConversionCase{"007", 7}, ConversionCase{" 12", 12},
        ConversionCase{"  1", 1}, ConversionCase{"+12", 12}, ConversionCase{"-12", -12},
        ConversionCase{" -1", -1},
        // hexadecimal prefixes, digits in either case
        ConversionCase{"x1F", 31}, ConversionCase{"X1f", 31}, ConversionCase{"$ff", 255},
        ConversionCase{"$A", 10}, ConversionCase{"0x1", 1}, ConversionCase{"0XaB", 171},
        ConversionCase{"-$1", -1}, ConversionCase{"+x0", 0},
        // a character of code 0 ends the text
        ConversionCase{"1\0A"s, 1}, ConversionCase{"12\0"s, 12}, ConversionCase{"$F\0z"s, 15},
        // the 32-bit range
        ConversionCase{"2147483647", 2147483647}, ConversionCase{"-2147483648", INT32_MIN},
        ConversionCase{"$7FFFFFFF", 2147483647},
        // failures: no digit, or another character before the end
        ConversionCase{"", std::nullopt}, ConversionCase{"   ", std::nullopt},
        ConversionCase{"\0"s "12", std::nullopt}, ConversionCase{" \0"s "1", std::nullopt},
        ConversionCase{"+", std::nullopt}, ConversionCase{"-\0"s "1", std::nullopt},
        ConversionCase{"$", std::nullopt}, ConversionCase{"x", std::nullopt},
        ConversionCase{"0x", std::nullopt}, ConversionCase{"-0X", std::nullopt},
        ConversionCase{"12A", std::nullopt}, ConversionCase{"12 ", std::nullopt},
        ConversionCase{"1.2", std::nullopt}, ConversionCase{"- 1", std::nullopt},
        ConversionCase{"+-1", std::nullopt}, ConversionCase{"$$1", std::nullopt},
        ConversionCase{"0x0x1", std::nullopt}, ConversionCase{"1x2", std::nullopt},
        ConversionCase{"$G", std::nullopt}, ConversionCase{"\t12", std::nullopt},
        ConversionCase{"\xB9" "12", std::nullopt}, ConversionCase{"2147483648", std::nullopt},
        ConversionCase{"-2147483649", std::nullopt}, ConversionCase{"$100000000", std::nullopt},
        ConversionCase{"99999999999999999999999", std::nullopt}));
// clang-format on

TEST(VersionCheck, UsesCharactersTwoFourAndFive) {
  struct Row {
    std::string version;
    bool passes;
  };
  const Row rows[] = {
      {"F1.26", true},         // 126
      {"H1.06", true},         // 106
      {"?1?2A", false},        // 1, 2, A
      {"?1?2 ", false},        // 1, 2, blank
      {"? ?12", true},         // blank, 1, 2
      {"?x?1F", true},         // x, 1, F
      {"F1.2\0"s, true},       // 1, 2, NUL: the NUL ends the text
      {"\0\0\0\0\0"s, false},  // a device that answered nothing
      {"1.234", false},        // ".", 3, 4
  };
  for (const Row& row : rows) EXPECT_EQ(VersionCheckPasses(row.version), row.passes) << row.version;
}

TEST(SerialNumberText, SwapsNibblesAndWritesUpperCaseHex) {
  const std::uint8_t serial[12] = {0x12, 0xAB, 0x0F, 0xF0, 0x00, 0xFF,
                                   0x9C, 0x3e, 0x45, 0x67, 0x80, 0x01};
  EXPECT_EQ(SerialNumberText(serial, 12), "21BAF00F00FFC9E354760810");
}

TEST(VersionText, EachByteIsTheCharacterOfItsCode) {
  EXPECT_EQ(VersionText("F1.26"), "F1.26");
  // Codes 128-255 are U+0080..U+00FF, written as UTF-8.
  EXPECT_EQ(VersionText("\xB0\xFF"
                        "1\x80"
                        "A"),
            "\u00B0\u00FF"
            "1\u0080"
            "A");
}

TEST(BatteryMillivolts, MatchesExactDecimalArithmeticForEveryRawValue) {
  for (std::uint32_t raw = 0; raw <= 0xFFFF; ++raw) {
    const double mv = BatteryMillivolts(static_cast<std::uint16_t>(raw));
    const std::uint32_t exactTimes10000 = raw * 10924;  // raw * 1.0924 in units of 1/10000 mV
    ASSERT_EQ(static_cast<std::uint32_t>(mv), exactTimes10000 / 10000) << raw;
    ASSERT_EQ(mv < 3600.0, exactTimes10000 < 36000000u) << raw;
  }
}

}  // namespace
}  // namespace zk
