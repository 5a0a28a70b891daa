/*
 * Keeps the newest transfers in a ring, where count_ is the running total and, modulo kCapacity,
 * the next slot to write.
 */
#include "app/demo/transfer_log.h"

#include <algorithm>

namespace zk::demo {

void TransferLog::record(TransferDirection direction, const std::uint8_t* bytes, std::size_t length,
                         bool ok) {
  // A read answers the command of the last send.
  if (direction == TransferDirection::Sent && length > out::kCommand) {
    command_ = bytes[out::kCommand];
  }
  Entry& entry = ring_[count_ % kCapacity];
  entry.direction = direction;
  entry.ok = ok;
  entry.command = command_;
  entry.length = std::min(length, kReportSize);
  std::copy_n(bytes, entry.length, entry.bytes.begin());
  ++count_;
}

const TransferLog::Entry& TransferLog::at(std::size_t index) const {
  // In a full ring the next slot to write holds the oldest entry: after 10 records, index 0 is
  // slot 2.
  const std::size_t oldest = count_ < kCapacity ? 0 : count_ % kCapacity;
  return ring_[(oldest + index) % kCapacity];
}

}  // namespace zk::demo
