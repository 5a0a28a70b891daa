// pcapng files: sections of either byte order, their interfaces (with
// their time resolution and offset) and the three packet blocks, read;
// one section of one interface written.
#include <algorithm>

#include "tools/capture/capture_bytes.h"
#include "tools/capture/capture_formats.h"

namespace zk::capture {
namespace {

struct Interface {
  std::uint32_t linkType = 0;
  bool binary = false;  // if_tsresol: 2^-exponent seconds, else 10^-exponent
  int exponent = 6;
  std::int64_t offsetSeconds = 0;
};

// A pcapng timestamp in microseconds since 1970; none when it does not fit.
std::optional<std::int64_t> microseconds(std::uint64_t units, const Interface& interface) {
  std::uint64_t us = 0;
  if (interface.binary) {
    if (interface.exponent > 40) return std::nullopt;
    const std::uint64_t mask = (std::uint64_t{1} << interface.exponent) - 1;
    us = (units >> interface.exponent) * 1'000'000 +
         (((units & mask) * 1'000'000) >> interface.exponent);
  } else if (interface.exponent > 19) {
    return std::nullopt;  // finer than 10^-19 s: the units do not reach a second
  } else if (interface.exponent >= 6) {
    std::uint64_t divisor = 1;
    for (int i = 6; i < interface.exponent; ++i) divisor *= 10;
    us = units / divisor;
  } else {
    std::uint64_t factor = 1;
    for (int i = interface.exponent; i < 6; ++i) factor *= 10;
    if (units > UINT64_MAX / factor) return std::nullopt;
    us = units * factor;
  }
  constexpr std::int64_t kMaxOffsetSeconds = 1'000'000'000'000;  // 31,000 years
  if (us > static_cast<std::uint64_t>(INT64_MAX / 2) ||
      interface.offsetSeconds > kMaxOffsetSeconds || interface.offsetSeconds < -kMaxOffsetSeconds)
    return std::nullopt;
  return static_cast<std::int64_t>(us) + interface.offsetSeconds * 1'000'000;
}

}  // namespace

std::optional<CaptureFile> parsePcapng(std::span<const std::uint8_t> bytes, std::string& error) {
  constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
  constexpr std::uint32_t kInterface = 1;
  constexpr std::uint32_t kObsoletePacket = 2;
  constexpr std::uint32_t kSimplePacket = 3;
  constexpr std::uint32_t kEnhancedPacket = 6;
  CaptureFile file;
  file.format = FileFormat::Pcapng;
  std::vector<Interface> interfaces;
  Reader r{bytes};
  std::uint64_t packets = 0;
  std::int64_t lastTimeUs = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    // Which packet a block is, or where it stands among them, for a message.
    const auto where = [&](std::uint32_t type) {
      if (type == kEnhancedPacket || type == kSimplePacket || type == kObsoletePacket)
        return packetName(packets + 1);
      return packets == 0 ? std::string("the block before the first packet")
                          : "the block after " + packetName(packets);
    };
    if (left < 12) {
      // A block cut in its type is taken for the next packet, as Wireshark
      // takes it.
      const std::uint32_t type = left >= 4 ? r.u32(at) : kEnhancedPacket;
      error =
          where(type) + " is cut short: " + std::to_string(left) + " bytes where a block needs 12";
      return std::nullopt;
    }
    std::uint32_t type = r.u32(at);
    if (type == kSectionHeader) {
      const std::uint32_t order = Reader{bytes}.u32(at + 8);
      if (order != 0x1A2B3C4D && order != 0x4D3C2B1A) {
        error = where(type) + ": a section header without the byte-order magic";
        return std::nullopt;
      }
      r.big = order == 0x4D3C2B1A;
      interfaces.clear();
    } else if (at == 0) {
      error = "not a pcapng file (no section header first)";
      return std::nullopt;
    }
    type = r.u32(at);
    const std::uint32_t length = r.u32(at + 4);
    if (length < 12 || length % 4 != 0) {
      error = where(type) + ": a block length of " + std::to_string(length);
      return std::nullopt;
    }
    if (length > left) {
      error = where(type) + " is cut short: its block holds " + std::to_string(length) +
              " bytes, the file " + std::to_string(left);
      return std::nullopt;
    }
    if (r.u32(at + length - 4) != length) {
      error = where(type) + ": its block's lengths differ (damaged)";
      return std::nullopt;
    }
    const std::span<const std::uint8_t> body = bytes.subspan(at + 8, length - 12);
    const Reader b{body, r.big};
    if (type == kInterface) {
      if (body.size() < 8) {
        error = where(type) + ": an interface block of " + std::to_string(body.size()) + " bytes";
        return std::nullopt;
      }
      Interface interface;
      interface.linkType = b.u16(0);
      for (std::size_t o = 8; o + 4 <= body.size();) {
        const std::uint16_t code = b.u16(o);
        const std::uint16_t size = b.u16(o + 2);
        if (code == 0) break;
        if (o + 4 + size > body.size()) {
          error = where(type) + ": an option runs past its block";
          return std::nullopt;
        }
        if (code == 9 && size >= 1) {
          const std::uint8_t resolution = body[o + 4];
          interface.binary = (resolution & 0x80) != 0;
          interface.exponent = resolution & 0x7F;
        } else if (code == 14 && size >= 8) {
          interface.offsetSeconds = static_cast<std::int64_t>(b.u64(o + 4));
        }
        o += 4 + ((size + 3u) & ~3u);
      }
      interfaces.push_back(interface);
    } else if (type == kEnhancedPacket || type == kObsoletePacket || type == kSimplePacket) {
      ++packets;
      const std::string name = packetName(packets);
      const bool simple = type == kSimplePacket;
      const std::size_t fixed = simple ? 4 : 20;
      if (body.size() < fixed) {
        error = name + ": a packet block of " + std::to_string(body.size()) + " bytes";
        return std::nullopt;
      }
      const std::uint32_t id = simple ? 0 : type == kEnhancedPacket ? b.u32(0) : b.u16(0);
      if (id >= interfaces.size()) {
        error =
            name + " is of interface " + std::to_string(id) + ", which the file does not describe";
        return std::nullopt;
      }
      const Interface& interface = interfaces[id];
      Packet packet;
      packet.number = packets;
      packet.linkType = interface.linkType;
      packet.bigEndian = r.big;
      std::uint32_t captured = 0;
      if (simple) {
        // No time and no captured length: the interface's snapshot length
        // cut it to what the block holds.
        packet.originalLength = b.u32(0);
        captured = std::min<std::uint32_t>(packet.originalLength,
                                           static_cast<std::uint32_t>(body.size() - 4));
        packet.timeUs = lastTimeUs;
      } else {
        const std::uint64_t units = (std::uint64_t{b.u32(4)} << 32) | b.u32(8);
        const auto us = microseconds(units, interface);
        if (!us) {
          error = name + ": its time does not fit in microseconds";
          return std::nullopt;
        }
        packet.timeUs = *us;
        captured = b.u32(12);
        packet.originalLength = b.u32(16);
      }
      if (captured > body.size() - fixed) {
        error = name + " is damaged: it holds " + std::to_string(captured) + " bytes, its block " +
                std::to_string(body.size() - fixed);
        return std::nullopt;
      }
      packet.data = body.subspan(fixed, captured);
      lastTimeUs = packet.timeUs;
      file.packets.push_back(packet);
    }
    at += length;
  }
  return file;
}

std::vector<std::uint8_t> writePcapng(std::uint32_t linkType,
                                      const std::vector<OutPacket>& packets) {
  std::vector<std::uint8_t> out;
  Writer w{out};
  const auto block = [&](std::uint32_t type, auto&& body) {
    const std::size_t start = out.size();
    w.u32(type);
    w.u32(0);
    body();
    w.pad4();
    const std::size_t length = out.size() - start + 4;
    w.u32(length);
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  };
  const auto option = [&](std::uint16_t code, std::span<const std::uint8_t> value) {
    w.u16(code);
    w.u16(value.size());
    w.bytes(value);
    w.pad4();
  };
  const auto text = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  block(0x0A0D0D0A, [&] {
    w.u32(0x1A2B3C4D);
    w.u16(1);
    w.u16(0);
    w.u64(~std::uint64_t{0});  // the section's length: not given
    option(4, text("zk19-capture"));
    w.u32(0);
  });
  block(1, [&] {
    w.u16(linkType);
    w.u16(0);
    w.u32(kSnapLength);
    option(2, text(linkType == kLinkUsbPcap ? "USBPcap1" : "usbmon1"));
    const std::uint8_t microsecond = 6;
    option(9, std::span(&microsecond, 1));
    w.u32(0);
  });
  for (const OutPacket& packet : packets) {
    block(6, [&] {
      const auto units = static_cast<std::uint64_t>(packet.timeUs);
      w.u32(0);
      w.u32(units >> 32);
      w.u32(units & 0xFFFFFFFF);
      w.u32(packet.data.size());
      w.u32(packet.data.size());
      w.bytes(packet.data);
    });
  }
  return out;
}

}  // namespace zk::capture
