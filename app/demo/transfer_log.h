// The last feature-report transfers of the program, kept for the device
// panel from the protocol's trace: direction, command and bytes. Recording
// copies the bytes into a fixed ring and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/protocol.h"
#include "protocol/report_layout.h"

namespace zk::demo {

class TransferLog {
 public:
  static constexpr std::size_t kCapacity = 8;

  struct Entry {
    TransferDirection direction = TransferDirection::Sent;
    bool ok = false;
    std::uint8_t command = 0;  // the command byte of the last report sent
    std::size_t length = 0;
    Report bytes{};
  };

  // The protocol's trace.
  void record(TransferDirection direction, const std::uint8_t* bytes, std::size_t length, bool ok);

  // The transfers kept, oldest first.
  std::size_t size() const { return count_ < kCapacity ? count_ : kCapacity; }
  const Entry& at(std::size_t index) const;
  // How many were ever recorded: tells a reader whether anything changed.
  std::size_t recorded() const { return count_; }

 private:
  std::array<Entry, kCapacity> ring_{};
  std::size_t count_ = 0;
  std::uint8_t command_ = 0;
};

}  // namespace zk::demo
