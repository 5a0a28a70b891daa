// What the status poll makes of the raw bytes of the device's answers: the
// version check's integer conversion, the serial number's and version's
// texts and the battery's millivolts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

// The integer conversion the version check relies on. Each char is one
// character code (0-255). Leading blanks are skipped, an optional sign
// follows, then decimal digits or a hexadecimal number introduced by "$",
// "x", "X", "0x" or "0X" (digits in either case); a character of code 0
// ends the text. No digit, any other character, or a value outside 32 bits
// makes it fail.
std::optional<std::int32_t> ConvertToInteger(std::string_view text);

// The version's bytes in the answer of its command.
inline constexpr std::size_t kVersionBytes = 5;

// Characters 2, 4 and 5 of the five-character version text must convert.
bool VersionCheckPasses(std::string_view versionBytes);

// Each byte nibble-swapped, as two upper-case hexadecimal digits.
std::string SerialNumberText(const std::uint8_t* bytes, std::size_t count);

// The version bytes as UTF-8 text, each byte the character of that code.
std::string VersionText(std::string_view versionBytes);

// Battery millivolts from the raw reading (R1 * 256 + R2).
double BatteryMillivolts(std::uint16_t raw);

}  // namespace zk
