#include "app/demo/transfer_log.h"

#include <algorithm>
#include <cstring>

namespace zk::demo {

namespace {
constexpr std::size_t kCommandByte = 24;
}

void TransferLog::record(const char* what, const std::uint8_t* bytes, std::size_t length, bool ok) {
  const bool sent = std::strcmp(what, "SetFeature") == 0;
  if (sent && length > kCommandByte) command_ = bytes[kCommandByte];
  Entry& entry = ring_[count_ % kCapacity];
  entry.sent = sent;
  entry.ok = ok;
  entry.command = command_;
  entry.length = std::min(length, kMaxBytes);
  std::copy_n(bytes, entry.length, entry.bytes.begin());
  ++count_;
}

const TransferLog::Entry& TransferLog::at(std::size_t index) const {
  const std::size_t oldest = count_ < kCapacity ? 0 : count_ % kCapacity;
  return ring_[(oldest + index) % kCapacity];
}

}  // namespace zk::demo
