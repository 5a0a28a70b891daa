// libFuzzer target of the report descriptor parser: every HID device
// plugged into the machine hands the program its descriptor, so the parser
// reads untrusted bytes. Each input is parsed, and the result is checked
// against a second reading of the same bytes below, written for plainness
// rather than speed; a difference traps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "platform/hid_report_descriptor.h"

namespace {

using zk::HidReportLengths;

// One short item: its prefix byte and its data as a number.
struct Item {
  std::uint8_t prefix;
  std::uint32_t data;
};

// Cuts the descriptor into short items; long items are dropped. None when
// an item runs past the end.
std::optional<std::vector<Item>> cutItems(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::array<std::size_t, 4> kDataBytes = {0, 1, 2, 4};
  std::vector<Item> items;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t prefix = bytes[at];
    const std::size_t left = size - at;
    if (prefix == 0xFE) {  // long item: prefix, data size, tag, data
      if (left < 3 || left < 3 + std::size_t{bytes[at + 1]}) return std::nullopt;
      at += 3 + bytes[at + 1];
      continue;
    }
    const std::size_t dataBytes = kDataBytes[prefix & 3];
    if (left < 1 + dataBytes) return std::nullopt;
    std::uint32_t data = 0;
    for (std::size_t i = dataBytes; i > 0; --i) data = data << 8 | bytes[at + i];  // little-endian
    items.push_back({prefix, data});
    at += 1 + dataBytes;
  }
  return items;
}

std::optional<HidReportLengths> referenceLengths(const std::uint8_t* bytes, std::size_t size) {
  const auto items = cutItems(bytes, size);
  if (!items) return std::nullopt;

  struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    unsigned reportId = 0;
  };
  Globals globals;
  std::vector<Globals> pushed;
  HidReportLengths lengths;
  // Bits of every report: [kind][report ID], kinds input, output, feature.
  std::array<std::array<std::uint64_t, 256>, 3> bits{};
  std::array<std::array<bool, 256>, 3> used{};

  for (const Item& item : *items) {
    int kind = -1;
    switch (item.prefix & 0xFC) {  // tag and type, without the size
      case 0x74: globals.reportSize = item.data; break;
      case 0x94: globals.reportCount = item.data; break;
      case 0x84:
        globals.reportId = item.data & 0xFF;
        lengths.numbered = true;
        break;
      case 0xA4:  // Push
        if (pushed.size() == 64) return std::nullopt;
        pushed.push_back(globals);
        break;
      case 0xB4:  // Pop
        if (pushed.empty()) return std::nullopt;
        globals = pushed.back();
        pushed.pop_back();
        break;
      case 0x80: kind = 0; break;  // Input
      case 0x90: kind = 1; break;  // Output
      case 0xB0: kind = 2; break;  // Feature
      default: break;
    }
    if (kind < 0) continue;
    std::uint64_t& reportBits = bits[kind][globals.reportId];
    reportBits += std::uint64_t{globals.reportSize} * globals.reportCount;
    used[kind][globals.reportId] = true;
    if (reportBits > 8u * 65535u) return std::nullopt;
  }

  std::array<int, 3> longest{};
  for (int kind = 0; kind < 3; ++kind) {
    for (int id = 0; id < 256; ++id) {
      if (!used[kind][id]) continue;
      const int bytesOfReport = static_cast<int>((bits[kind][id] + 7) / 8);
      if (bytesOfReport + 1 > longest[kind]) longest[kind] = bytesOfReport + 1;
    }
  }
  lengths.input = longest[0];
  lengths.output = longest[1];
  lengths.feature = longest[2];
  return lengths;
}

void differ(const char* what, int parsed, int reference) {
  std::fprintf(stderr, "parseReportDescriptor and the reference differ in %s: %d, %d\n", what,
               parsed, reference);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = zk::parseReportDescriptor(std::span<const std::uint8_t>(data, size));
  const auto reference = referenceLengths(data, size);
  if (parsed.has_value() != reference.has_value()) {
    differ("being well-formed", parsed.has_value(), reference.has_value());
  }
  if (!parsed) return 0;
  if (parsed->input != reference->input) differ("input", parsed->input, reference->input);
  if (parsed->output != reference->output) differ("output", parsed->output, reference->output);
  if (parsed->feature != reference->feature) {
    differ("feature", parsed->feature, reference->feature);
  }
  if (parsed->numbered != reference->numbered) {
    differ("numbered", parsed->numbered, reference->numbered);
  }
  return 0;
}
