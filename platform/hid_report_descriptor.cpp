/*
 * Walks a HID report descriptor item by item and adds up the bits of each report, kept apart by
 * kind and report ID. Global items only change the running state; an Input, Output or Feature item
 * then books size times count under the current ID. Other short items and long items are stepped
 * over by their length. The longest report of each kind gives the result once the whole descriptor
 * has been read.
 */
#include "platform/hid_report_descriptor.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

namespace zk {

namespace {

// Item types and tags of the short items that matter here.
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kMainFeature = 0xB;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;
constexpr std::uint8_t kLongItemPrefix = 0xFE;

constexpr std::uint64_t kMaxReportBits = 8ull * 0xFFFF;
constexpr std::size_t kMaxPushDepth = 64;

struct GlobalState {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

// Bits per report ID of one report kind.
using ReportBits = std::map<std::uint8_t, std::uint64_t>;

// Rounds up to whole bytes, then adds the ID byte: 12 bits give 2 + 1 = 3. A report booked with
// zero bits still counts as present and gives 1.
int byteLength(const ReportBits& reports) {
  if (reports.empty()) return 0;
  std::uint64_t longest = 0;
  for (const auto& [id, bits] : reports) longest = std::max(longest, (bits + 7) / 8);
  return static_cast<int>(longest) + 1;
}

}  // namespace

std::optional<HidReportLengths> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  GlobalState global;
  std::vector<GlobalState> stack;
  ReportBits input, output, feature;
  HidReportLengths lengths;

  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    // Tested before the short-item decoding, which would take 0xFE for an item with two data
    // bytes.
    if (prefix == kLongItemPrefix) {
      if (at + 2 >= descriptor.size()) return std::nullopt;  // size and tag bytes
      const std::size_t size = descriptor[at + 1];
      at += 3 + size;
      if (at > descriptor.size()) return std::nullopt;
      continue;
    }
    // The prefix packs size, type and tag: 0x75 is one data byte, type 1 (global), tag 7 (report
    // size).
    std::size_t size = prefix & 0x3u;
    if (size == 3) size = 4;
    if (at + 1 + size > descriptor.size()) return std::nullopt;
    // Data bytes are little-endian; an item without data leaves 0.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(descriptor[at + 1 + i]) << (8 * i);
    }
    const std::uint8_t type = (prefix >> 2) & 0x3u;
    const std::uint8_t tag = prefix >> 4;
    at += 1 + size;

    if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize: global.reportSize = value; break;
        case kGlobalReportCount: global.reportCount = value; break;
        case kGlobalReportId:
          global.reportId = static_cast<std::uint8_t>(value);
          // Kept outside the global state, so a Pop does not clear it.
          lengths.numbered = true;
          break;
        case kGlobalPush:
          if (stack.size() >= kMaxPushDepth) return std::nullopt;
          stack.push_back(global);
          break;
        case kGlobalPop:
          if (stack.empty()) return std::nullopt;
          global = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == kTypeMain) {
      ReportBits* reports = tag == kMainInput     ? &input
                            : tag == kMainOutput  ? &output
                            : tag == kMainFeature ? &feature
                                                  : nullptr;
      if (!reports) continue;
      // Both factors are below 2^32, so the product cannot overflow.
      const std::uint64_t added =
          static_cast<std::uint64_t>(global.reportSize) * global.reportCount;
      std::uint64_t& bits = (*reports)[global.reportId];
      // Compared by subtraction, which cannot wrap because bits never exceeds the limit.
      if (added > kMaxReportBits - bits) return std::nullopt;
      bits += added;
    }
  }

  lengths.input = byteLength(input);
  lengths.output = byteLength(output);
  lengths.feature = byteLength(feature);
  return lengths;
}

}  // namespace zk
