// pcap files: the classic format, read in either byte order with
// microseconds or nanoseconds, written little-endian with microseconds.
#include "tools/capture/capture_bytes.h"
#include "tools/capture/capture_formats.h"

namespace zk::capture {

// Reads a pcap buffer into packets and writes packets out as such a buffer. Reading takes byte
// order and time unit from the magic, then steps from record to record, 16 header bytes and the
// captured data each; the first one that does not fit refuses the whole file, while a bare 24-byte
// header gives no packets. The packets' data are views of the input, which must outlive them.
std::optional<CaptureFile> parsePcap(std::span<const std::uint8_t> bytes, std::string& error) {
  // parseCaptureFile chose pcap by its magic.
  const PcapMagic& magic = *pcapMagic(Reader{bytes}.u32(0));
  Reader r{bytes, magic.big};
  if (bytes.size() < 24) {
    error = "the pcap file header is cut short (" + std::to_string(bytes.size()) + " of 24 bytes)";
    return std::nullopt;
  }
  if (r.u16(4) != 2) {
    error = "pcap version " + std::to_string(r.u16(4)) + "." + std::to_string(r.u16(6)) +
            " (only 2.x is known)";
    return std::nullopt;
  }
  // The link type's low 16 bits; the rest says whether frames carry an FCS.
  const std::uint32_t linkType = r.u32(20) & 0xFFFF;
  CaptureFile file;
  file.format = FileFormat::Pcap;
  std::size_t at = 24;
  for (std::uint64_t number = 1; at < bytes.size(); ++number) {
    const std::size_t left = bytes.size() - at;
    if (left < 16) {
      error = packetName(number) + " is cut short: its record header has " + std::to_string(left) +
              " of 16 bytes";
      return std::nullopt;
    }
    const std::uint32_t captured = r.u32(at + 8);
    // `left` is at least 16 here, so the subtraction cannot wrap, and the subspan below stays
    // within the file.
    if (captured > left - 16) {
      error = packetName(number) + " is cut short: it holds " + std::to_string(captured) +
              " bytes, the file " + std::to_string(left - 16);
      return std::nullopt;
    }
    Packet packet;
    packet.number = number;
    const std::int64_t fraction = r.u32(at + 4);
    // Widened before the multiplication, since seconds times a million overflow 32 bits.
    // Nanoseconds are cut, not rounded: 1,999 become 1 microsecond.
    packet.timeUs = static_cast<std::int64_t>(r.u32(at)) * 1'000'000 +
                    (magic.nanoseconds ? fraction / 1000 : fraction);
    packet.linkType = linkType;
    packet.bigEndian = r.big;
    packet.originalLength = r.u32(at + 12);
    packet.data = bytes.subspan(at + 16, captured);
    file.packets.push_back(packet);
    at += 16 + captured;
  }
  return file;
}

std::vector<std::uint8_t> writePcap(std::uint32_t linkType, const std::vector<OutPacket>& packets) {
  std::vector<std::uint8_t> out;
  Writer w{out};
  w.u32(kPcapMagics[0].magic);  // little-endian, microseconds
  w.u16(2);
  w.u16(4);
  w.u32(0);
  w.u32(0);
  w.u32(kSnapLength);
  w.u32(linkType);
  for (const OutPacket& packet : packets) {
    // The reverse of parsePcap's sum: 2,500,000 microseconds are written as 2 and 500,000.
    w.u32(static_cast<std::uint64_t>(packet.timeUs / 1'000'000));
    w.u32(static_cast<std::uint64_t>(packet.timeUs % 1'000'000));
    w.wholePacket(packet.data);
  }
  return out;
}

}  // namespace zk::capture
