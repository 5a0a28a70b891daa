// pcapng files: sections of either byte order, their interfaces (with
// their time resolution and offset) and the three packet blocks, read;
// one section of one interface written.
#include <algorithm>

#include "tools/capture/capture_bytes.h"
#include "tools/capture/capture_formats.h"

namespace zk::capture {
namespace {

// The block types read here.
constexpr std::uint32_t kSectionHeader = kPcapngSectionHeader;
constexpr std::uint32_t kInterface = 1;
constexpr std::uint32_t kObsoletePacket = 2;
constexpr std::uint32_t kSimplePacket = 3;
constexpr std::uint32_t kEnhancedPacket = 6;

// A section header's byte-order magic, as written in its own order.
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kByteOrderSwapped = 0x4D3C2B1A;

// The options read or written here.
constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kSectionApplication = 4;  // shb_userappl
constexpr std::uint16_t kInterfaceName = 2;       // if_name
constexpr std::uint16_t kTimeResolution = 9;      // if_tsresol
constexpr std::uint16_t kTimeOffset = 14;         // if_tsoffset

// The three packet blocks: the length of the fixed fields before the data,
// the width of the interface's ID (none: the first interface), and whether
// they give a time and a captured length.
struct PacketBlock {
  std::uint32_t type;
  std::size_t fixed;
  int idBytes;
  bool timed;
};
constexpr PacketBlock kPacketBlocks[] = {
    {kEnhancedPacket, 20, 4, true},
    {kObsoletePacket, 20, 2, true},
    {kSimplePacket, 4, 0, false},
};

const PacketBlock* packetBlock(std::uint32_t type) {
  for (const PacketBlock& layout : kPacketBlocks)
    if (layout.type == type) return &layout;
  return nullptr;
}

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

// One pass over the blocks, a step a block type; a step that refuses says
// why in `error`.
class PcapngParser {
 public:
  PcapngParser(std::span<const std::uint8_t> bytes, std::string& error)
      : bytes_(bytes), order_{bytes}, error_(error) {
    file_.format = FileFormat::Pcapng;
  }

  std::optional<CaptureFile> parse() {
    for (std::size_t at = 0; at < bytes_.size();) {
      std::uint32_t length = 0;
      if (!readBlock(at, length)) return std::nullopt;
      at += length;
    }
    return std::move(file_);
  }

 private:
  bool refuse(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // Which packet a block is, or where it stands among them, for a message.
  std::string where(std::uint32_t type) const {
    if (packetBlock(type)) return packetName(packets_ + 1);
    return packets_ == 0 ? std::string("the block before the first packet")
                         : "the block after " + packetName(packets_);
  }

  // The block at `at`, read by its type's step; `length` is how far the
  // next one starts.
  bool readBlock(std::size_t at, std::uint32_t& length) {
    const std::size_t left = bytes_.size() - at;
    if (left < 12) {
      // A block cut in its type is taken for the next packet, as Wireshark
      // takes it.
      const std::uint32_t type = left >= 4 ? order_.u32(at) : kEnhancedPacket;
      return refuse(where(type) + " is cut short: " + std::to_string(left) +
                    " bytes where a block needs 12");
    }
    const std::uint32_t type = order_.u32(at);
    if (type == kSectionHeader) {
      if (!readSectionHeader(at)) return false;
    } else if (at == 0) {
      return refuse("not a pcapng file (no section header first)");
    }
    length = order_.u32(at + 4);
    if (!whole(type, at, length)) return false;
    const std::span<const std::uint8_t> body = bytes_.subspan(at + 8, length - 12);
    if (type == kInterface) return readInterface(body);
    if (const PacketBlock* layout = packetBlock(type)) return readPacket(*layout, body);
    return true;  // a block of another type holds nothing read here
  }

  // A section's byte order, which its header says, and its own interfaces.
  bool readSectionHeader(std::size_t at) {
    const std::uint32_t order = Reader{bytes_}.u32(at + 8);
    if (order != kByteOrderMagic && order != kByteOrderSwapped)
      return refuse(where(kSectionHeader) + ": a section header without the byte-order magic");
    order_.big = order == kByteOrderSwapped;
    interfaces_.clear();
    return true;
  }

  // A block's length, the same at its start and its end, within the file.
  bool whole(std::uint32_t type, std::size_t at, std::uint32_t length) {
    const std::size_t left = bytes_.size() - at;
    if (length < 12 || length % 4 != 0)
      return refuse(where(type) + ": a block length of " + std::to_string(length));
    if (length > left)
      return refuse(where(type) + " is cut short: its block holds " + std::to_string(length) +
                    " bytes, the file " + std::to_string(left));
    if (order_.u32(at + length - 4) != length)
      return refuse(where(type) + ": its block's lengths differ (damaged)");
    return true;
  }

  // An interface: its link type, and the options of its times.
  bool readInterface(std::span<const std::uint8_t> body) {
    if (body.size() < 8)
      return refuse(where(kInterface) + ": an interface block of " + std::to_string(body.size()) +
                    " bytes");
    const Reader b{body, order_.big};
    Interface interface;
    interface.linkType = b.u16(0);
    for (std::size_t o = 8; o + 4 <= body.size();) {
      const std::uint16_t code = b.u16(o);
      const std::uint16_t size = b.u16(o + 2);
      if (code == kEndOfOptions) break;
      if (o + 4 + size > body.size())
        return refuse(where(kInterface) + ": an option runs past its block");
      if (code == kTimeResolution && size >= 1) {
        const std::uint8_t resolution = body[o + 4];
        interface.binary = (resolution & 0x80) != 0;
        interface.exponent = resolution & 0x7F;
      } else if (code == kTimeOffset && size >= 8) {
        interface.offsetSeconds = static_cast<std::int64_t>(b.u64(o + 4));
      }
      o += 4 + ((size + 3u) & ~3u);
    }
    interfaces_.push_back(interface);
    return true;
  }

  // A packet of any of the three blocks, numbered in the file's order.
  bool readPacket(const PacketBlock& layout, std::span<const std::uint8_t> body) {
    ++packets_;
    const std::string name = packetName(packets_);
    if (body.size() < layout.fixed)
      return refuse(name + ": a packet block of " + std::to_string(body.size()) + " bytes");
    const Reader b{body, order_.big};
    const std::uint32_t id =
        layout.idBytes == 0 ? 0 : static_cast<std::uint32_t>(b.get(0, layout.idBytes));
    if (id >= interfaces_.size())
      return refuse(name + " is of interface " + std::to_string(id) +
                    ", which the file does not describe");
    const Interface& interface = interfaces_[id];
    Packet packet;
    packet.number = packets_;
    packet.linkType = interface.linkType;
    packet.bigEndian = order_.big;
    std::uint32_t captured = 0;
    if (!layout.timed) {
      // No time and no captured length: the interface's snapshot length
      // cut it to what the block holds.
      packet.originalLength = b.u32(0);
      captured = std::min<std::uint32_t>(packet.originalLength,
                                         static_cast<std::uint32_t>(body.size() - 4));
      packet.timeUs = lastTimeUs_;
    } else {
      const std::uint64_t units = (std::uint64_t{b.u32(4)} << 32) | b.u32(8);
      const auto us = microseconds(units, interface);
      if (!us) return refuse(name + ": its time does not fit in microseconds");
      packet.timeUs = *us;
      captured = b.u32(12);
      packet.originalLength = b.u32(16);
    }
    if (captured > body.size() - layout.fixed)
      return refuse(name + " is damaged: it holds " + std::to_string(captured) +
                    " bytes, its block " + std::to_string(body.size() - layout.fixed));
    packet.data = body.subspan(layout.fixed, captured);
    lastTimeUs_ = packet.timeUs;
    file_.packets.push_back(packet);
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  Reader order_;  // the bytes in the current section's order
  std::string& error_;
  CaptureFile file_;
  std::vector<Interface> interfaces_;  // of the current section
  std::uint64_t packets_ = 0;
  std::int64_t lastTimeUs_ = 0;  // a simple packet block's, which has none of its own
};

}  // namespace

std::optional<CaptureFile> parsePcapng(std::span<const std::uint8_t> bytes, std::string& error) {
  return PcapngParser(bytes, error).parse();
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
  block(kSectionHeader, [&] {
    w.u32(kByteOrderMagic);
    w.u16(1);
    w.u16(0);
    w.u64(~std::uint64_t{0});  // the section's length: not given
    option(kSectionApplication, text("zk19-capture"));
    w.u32(0);
  });
  block(kInterface, [&] {
    w.u16(linkType);
    w.u16(0);
    w.u32(kSnapLength);
    option(kInterfaceName, text(linkType == kLinkUsbPcap ? "USBPcap1" : "usbmon1"));
    const std::uint8_t microsecond = 6;
    option(kTimeResolution, std::span(&microsecond, 1));
    w.u32(0);
  });
  for (const OutPacket& packet : packets) {
    block(kEnhancedPacket, [&] {
      const auto units = static_cast<std::uint64_t>(packet.timeUs);
      w.u32(0);
      w.u32(units >> 32);
      w.u32(units & 0xFFFFFFFF);
      w.wholePacket(packet.data);
    });
  }
  return out;
}

}  // namespace zk::capture
