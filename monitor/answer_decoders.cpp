#include "monitor/answer_decoders.h"

namespace zk {

namespace {

bool isDecimal(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
  if (isDecimal(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ConvertToInteger(std::string_view text) {
  // A character of code 0 ends the text, wherever it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return std::nullopt;  // no digit

  // Accumulated as a magnitude; the 32-bit range is checked on the way so a
  // long text cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int digit = base == 16 ? hexValue(c) : (isDecimal(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool VersionCheckPasses(std::string_view versionBytes) {
  if (versionBytes.size() < kVersionBytes) return false;
  const char check[] = {versionBytes[1], versionBytes[3], versionBytes[4]};
  return ConvertToInteger(std::string_view(check, sizeof check)).has_value();
}

std::string SerialNumberText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Nibbles swapped: the received byte's low nibble is written first.
    text.push_back(kHex[bytes[i] & 0x0F]);
    text.push_back(kHex[bytes[i] >> 4]);
  }
  return text;
}

std::string VersionText(std::string_view versionBytes) {
  std::string text;
  for (const char ch : versionBytes) {
    const auto code = static_cast<unsigned char>(ch);
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else {  // U+0080..U+00FF in UTF-8
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

double BatteryMillivolts(std::uint16_t raw) { return raw * 1.0924; }

}  // namespace zk
