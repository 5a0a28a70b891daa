// The last feature-report transfers of the program, kept for the device
// panel from the protocol's trace: direction, command and bytes. Recording
// copies the bytes into a fixed ring and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zk::demo {

class TransferLog {
 public:
  static constexpr std::size_t kCapacity = 8;
  static constexpr std::size_t kMaxBytes = 25;

  struct Entry {
    bool sent = false;  // SetFeature; else GetFeature
    bool ok = false;
    std::uint8_t command = 0;  // byte 24 of the last report sent
    std::size_t length = 0;
    std::array<std::uint8_t, kMaxBytes> bytes{};
  };

  // The protocol's trace: `what` is "SetFeature" or "GetFeature".
  void record(const char* what, const std::uint8_t* bytes, std::size_t length, bool ok);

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
