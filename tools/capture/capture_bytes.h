// The fields of a capture's bytes, read and written, and the name a
// refusal gives a packet: what the two file formats and the two USB link
// types share. Inside the capture library only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zk::capture {

// Little- or big-endian fields of a byte span, bounds checked by the caller.
struct Reader {
  std::span<const std::uint8_t> bytes;
  bool big = false;

  std::uint64_t get(std::size_t at, int size) const {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t b = bytes[at + static_cast<std::size_t>(i)];
      value |= big ? b << (8 * (size - 1 - i)) : b << (8 * i);
    }
    return value;
  }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
  std::uint64_t u64(std::size_t at) const { return get(at, 8); }
};

// Little-endian fields appended to a buffer.
struct Writer {
  std::vector<std::uint8_t>& out;
  void put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void u8(std::uint64_t value) { put(value, 1); }
  void u16(std::uint64_t value) { put(value, 2); }
  void u32(std::uint64_t value) { put(value, 4); }
  void u64(std::uint64_t value) { put(value, 8); }
  void bytes(std::span<const std::uint8_t> data) {
    out.insert(out.end(), data.begin(), data.end());
  }
  // A packet captured whole: its captured length, its original length, its
  // bytes (the two formats' packet records end alike).
  void wholePacket(std::span<const std::uint8_t> data) {
    u32(data.size());
    u32(data.size());
    bytes(data);
  }
  void pad4() {
    while (out.size() % 4 != 0) out.push_back(0);
  }
};

inline std::string packetName(std::uint64_t number) { return "packet " + std::to_string(number); }

}  // namespace zk::capture
