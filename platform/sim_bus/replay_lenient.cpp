// The lenient replay: each send matched by its command wherever the
// record holds it, its reads answered from the record, with the parts of
// a write's answer that the sent bytes decide taken from what was sent.
#include <algorithm>

#include "platform/sim_bus/replay_bus.h"
#include "platform/sim_bus/replay_texts.h"

namespace zk::sim {
namespace {

using record::Event;
using record::Kind;
using replay_texts::nextText;
using replay_texts::transferText;

// Where the wire puts what a lenient replay looks at (the device's
// contract, spelt here as the bus's own).
constexpr std::size_t kCommandByte = 24;
constexpr std::size_t kDataFirst = 5;
constexpr std::size_t kDataEnd = 21;  // one past D15
constexpr std::uint8_t kWriteEeprom = 0x3F;
constexpr std::uint8_t kWriteBlock = 0x44;
constexpr std::size_t kChecksumLow = 1;
constexpr std::size_t kChecksumHigh = 2;

// The 16-bit sum of a firmware block's header and data bytes.
unsigned blockSum(std::span<const std::uint8_t> report) {
  unsigned sum = 0;
  for (std::size_t i = 1; i < kDataEnd && i < report.size(); ++i) sum += report[i];
  return sum & 0xFFFF;
}

}  // namespace

bool ReplayBus::lenientSet(int device, std::span<const std::uint8_t> report) {
  if (report.size() <= kCommandByte) {
    fail("the program sent " + transferText(Kind::Set, device, report) +
         ", too short to carry a command");
    return false;
  }
  const std::uint8_t command = report[kCommandByte];
  const auto matches = [&](const Event& event) {
    return event.kind == Kind::Set && event.device == device && event.bytes.size() > kCommandByte &&
           event.bytes[kCommandByte] == command;
  };
  const auto& events = record_.events;
  std::size_t at = next_;
  while (at < events.size() && !matches(events[at])) ++at;
  const bool ahead = at < events.size();
  strays_ = ahead ? 0 : strays_ + 1;
  if (strays_ > kMaxStraySends) {
    // The program has gone its own way: the replay would never end.
    const Event* next = nextEvent();
    fail(nextText(next) + ": not reached in " + std::to_string(kMaxStraySends) +
         " sends matched behind it, the last " + transferText(Kind::Set, device, report));
    return false;
  }
  if (!ahead) {
    at = 0;
    while (at < events.size() && !matches(events[at])) ++at;
    if (at == events.size()) {
      fail("the program sent " + transferText(Kind::Set, device, report) +
           "; the record has no send of command " + std::to_string(command));
      return false;
    }
  }
  const Event& send = events[at];
  answers_.clear();
  answered_ = 0;
  for (std::size_t i = at + 1; i < events.size() && events[i].kind != Kind::Set; ++i) {
    if (events[i].kind == Kind::Get && events[i].device == device) answers_.push_back(&events[i]);
  }
  matchedSend_ = send.bytes;
  lenientSent_.assign(report.begin(), report.end());
  ++transfers_;
  paceFor(send);
  if (ahead) {
    // The replay moves past the send, playing the notifications on the
    // way; the reads it answers are passed as they are read.
    for (std::size_t i = next_; i < at; ++i) {
      if (events[i].kind != Kind::Set && events[i].kind != Kind::Get) play(events[i]);
    }
    next_ = at + 1;
    advance();
  }
  return send.ok;
}

bool ReplayBus::lenientGet(int device, std::span<std::uint8_t> report) {
  if (answers_.empty()) return false;
  const Event& answer = *answers_[std::min(answered_, answers_.size() - 1)];
  ++answered_;
  ++transfers_;
  paceFor(answer);
  if (next_ < record_.events.size() && &record_.events[next_] == &answer) {
    ++next_;
    advance();
  }
  if (!answer.ok) return false;
  const std::size_t size = std::min(report.size(), answer.bytes.size());
  std::copy_n(answer.bytes.begin(), size, report.begin());
  const std::uint8_t command =
      lenientSent_.size() > kCommandByte ? lenientSent_[kCommandByte] : std::uint8_t{0};
  if (command != kWriteEeprom && command != kWriteBlock) return true;
  // What the sent bytes decide of a write's answer: the device echoes the
  // data it received, and sums a block from it. Both are moved by what was
  // sent differently, so that an echo the device spoilt stays spoilt.
  for (std::size_t i = kDataFirst;
       i < kDataEnd && i < size && i < lenientSent_.size() && i < matchedSend_.size(); ++i)
    report[i] = static_cast<std::uint8_t>(answer.bytes[i] ^ matchedSend_[i] ^ lenientSent_[i]);
  if (command == kWriteBlock && size > kChecksumHigh) {
    const unsigned recorded = answer.bytes[kChecksumLow] | (answer.bytes[kChecksumHigh] << 8);
    const unsigned moved = (recorded + blockSum(lenientSent_) - blockSum(matchedSend_)) & 0xFFFF;
    report[kChecksumLow] = static_cast<std::uint8_t>(moved & 0xFF);
    report[kChecksumHigh] = static_cast<std::uint8_t>(moved >> 8);
  }
  (void)device;
  return true;
}

}  // namespace zk::sim
