// The record's text, for the writer and the reader of its lines: values
// escaped to stay one token, hex, numbers and a line's tokens.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zk::record {

// Blanks, '%', '=' and anything outside printable ASCII as %XX, so that a
// value stays one token of its line.
std::string escape(std::string_view text);
// None when a '%' is not followed by two hex digits.
std::optional<std::string> unescape(std::string_view text);
// The bytes of hex digits, two a byte, either case; none for anything else.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);
// Four lower-case hex digits.
std::string hex4(std::uint16_t value);
// The words of a line, between blanks.
std::vector<std::string_view> tokens(std::string_view line);

// The whole of `text` as a number in `base`; false for anything else.
template <typename T>
bool number(std::string_view text, T& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && at == end && !text.empty();
}

}  // namespace zk::record
