#include "tools/capture/capture_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zk::capture {
namespace {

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
  void pad4() {
    while (out.size() % 4 != 0) out.push_back(0);
  }
};

std::string packetName(std::uint64_t number) { return "packet " + std::to_string(number); }

std::optional<CaptureFile> parsePcap(std::span<const std::uint8_t> bytes, std::string& error) {
  const std::uint32_t magic = Reader{bytes}.u32(0);
  Reader r{bytes, magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1};
  const bool nanoseconds = magic == 0xa1b23c4d || magic == 0x4d3cb2a1;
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
    if (captured > left - 16) {
      error = packetName(number) + " is cut short: it holds " + std::to_string(captured) +
              " bytes, the file " + std::to_string(left - 16);
      return std::nullopt;
    }
    Packet packet;
    packet.number = number;
    const std::int64_t fraction = r.u32(at + 4);
    packet.timeUs = static_cast<std::int64_t>(r.u32(at)) * 1'000'000 +
                    (nanoseconds ? fraction / 1000 : fraction);
    packet.linkType = linkType;
    packet.bigEndian = r.big;
    packet.originalLength = r.u32(at + 12);
    packet.data = bytes.subspan(at + 16, captured);
    file.packets.push_back(packet);
    at += 16 + captured;
  }
  return file;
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

const char* errnoName(std::int64_t code) {
  switch (code) {
    case -2: return "ENOENT";
    case -19: return "ENODEV";
    case -22: return "EINVAL";
    case -32: return "EPIPE";
    case -62: return "ETIME";
    case -71: return "EPROTO";
    case -75: return "EOVERFLOW";
    case -84: return "EILSEQ";
    case -104: return "ECONNRESET";
    case -108: return "ESHUTDOWN";
    case -110: return "ETIMEDOUT";
    case -115: return "EINPROGRESS";
    case -121: return "EREMOTEIO";
    default: return nullptr;
  }
}

const char* usbdStatusName(std::uint32_t code) {
  switch (code) {
    case 0xC0000004: return "USBD_STATUS_STALL_PID";
    case 0xC0000011: return "USBD_STATUS_XACT_ERROR";
    case 0xC0000012: return "USBD_STATUS_BABBLE_DETECTED";
    case 0xC0000030: return "USBD_STATUS_ENDPOINT_HALTED";
    case 0xC0007000: return "USBD_STATUS_DEVICE_GONE";
    case 0xC0010000: return "USBD_STATUS_CANCELED";
    case 0xC0000005: return "USBD_STATUS_DEV_NOT_RESPONDING";
    default: return nullptr;
  }
}

constexpr std::int64_t kEInProgress = -115;
constexpr std::uint32_t kUsbdDeviceGone = 0xC0007000;

Transfer transferOf(std::uint8_t type) {
  switch (type) {
    case 0: return Transfer::Isochronous;
    case 1: return Transfer::Interrupt;
    case 2: return Transfer::Control;
    case 3: return Transfer::Bulk;
    default: return Transfer::Other;
  }
}

std::uint8_t transferCode(Transfer transfer) {
  switch (transfer) {
    case Transfer::Isochronous: return 0;
    case Transfer::Interrupt: return 1;
    case Transfer::Control: return 2;
    case Transfer::Bulk: return 3;
    case Transfer::Other: break;
  }
  return 0xFF;
}

std::optional<UsbPacket> decodeUsbmon(const Packet& packet, bool& payloadCut, std::string& error) {
  const std::size_t headerLength = packet.linkType == kLinkLinuxUsb ? 48 : 64;
  const auto data = packet.data;
  const std::string name = packetName(packet.number);
  if (data.size() < headerLength) {
    error = name + ": its usbmon header is cut short (" + std::to_string(data.size()) + " of " +
            std::to_string(headerLength) + " bytes)";
    return std::nullopt;
  }
  const Reader r{data, packet.bigEndian};
  UsbPacket usb;
  usb.id = r.u64(0);
  const char kind = static_cast<char>(data[8]);
  if (kind != 'S' && kind != 'C' && kind != 'E') {
    error = name + ": URB type " + std::to_string(data[8]) + " is none of S, C and E";
    return std::nullopt;
  }
  usb.stage = kind == 'S' ? UsbPacket::Stage::Submit : UsbPacket::Stage::Complete;
  usb.transfer = transferOf(data[9]);
  usb.endpoint = data[10];
  usb.address = data[11];
  usb.bus = r.u16(12);
  usb.code = static_cast<std::int32_t>(r.u32(28));
  if (kind == 'S' && data[14] == 0 && usb.transfer == Transfer::Control) {
    usb.hasSetup = true;
    std::copy_n(data.begin() + 40, 8, usb.setup.begin());
  }
  if (kind != 'S') {
    usb.ok = kind == 'C' && usb.code == 0;
    if (!usb.ok) {
      const char* text = errnoName(usb.code);
      usb.status = text ? text : "status " + std::to_string(usb.code);
      if (kind == 'E') usb.status = "submission failed: " + usb.status;
    }
    usb.gone = usb.code == -108 || usb.code == -19;
  }
  // The payload follows the header (and an isochronous transfer's
  // descriptors, 16 bytes each, in the mmapped layout).
  std::size_t start = headerLength;
  if (headerLength == 64 && usb.transfer == Transfer::Isochronous) start += 16u * r.u32(60);
  // Data present: len_cap bytes were captured of `length`; fewer is a cut
  // (usbmon's buffer, or the snapshot length).
  const bool present = data[15] == 0;
  const std::uint32_t announced = present ? r.u32(36) : 0;
  const std::size_t available = data.size() > start ? data.size() - start : 0;
  payloadCut = available < announced || (present && announced < r.u32(32));
  usb.dataLength = present ? std::max(announced, r.u32(32)) : 0;
  usb.data =
      data.subspan(std::min(start, data.size()), std::min<std::size_t>(available, announced));
  return usb;
}

std::optional<UsbPacket> decodeUsbPcap(const Packet& packet, bool& payloadCut, std::string& error) {
  const auto data = packet.data;
  const std::string name = packetName(packet.number);
  if (data.size() < 27) {
    error = name + ": its USBPcap header is cut short (" + std::to_string(data.size()) +
            " of 27 bytes)";
    return std::nullopt;
  }
  // USBPcap's fields are little-endian whatever the file's order.
  const Reader r{data};
  const std::uint16_t headerLength = r.u16(0);
  if (headerLength < 27 || headerLength > data.size()) {
    error = name + ": its USBPcap header says " + std::to_string(headerLength) +
            " bytes, the packet holds " + std::to_string(data.size());
    return std::nullopt;
  }
  UsbPacket usb;
  usb.id = r.u64(2);
  usb.code = r.u32(10);
  usb.function = r.u16(14);
  usb.stage = (data[16] & 1) ? UsbPacket::Stage::Complete : UsbPacket::Stage::Submit;
  usb.bus = r.u16(17);
  usb.address = r.u16(19);
  usb.endpoint = data[21];
  usb.transfer = transferOf(data[22]);
  const std::uint32_t announced = r.u32(23);
  const std::size_t available = data.size() - headerLength;
  payloadCut = available < announced;
  usb.dataLength = announced;
  usb.data = data.subspan(headerLength, std::min<std::size_t>(available, announced));
  const auto status = static_cast<std::uint32_t>(usb.code);
  usb.ok = status < 0x80000000u;  // USBD_SUCCESS: the status as a LONG is not negative
  if (!usb.ok) {
    const char* text = usbdStatusName(status);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
    usb.status = text ? text : std::string("USBD_STATUS ") + hex;
  }
  usb.gone = status == kUsbdDeviceGone;
  if (usb.transfer == Transfer::Control && headerLength >= 28) {
    const std::uint8_t stage = data[27];
    if (stage == 0) {  // setup: the 8 bytes of the setup packet, then the OUT data
      if (usb.data.size() < 8) {
        if (payloadCut) return usb;
        error = name + ": a setup stage of " + std::to_string(usb.data.size()) + " bytes";
        return std::nullopt;
      }
      usb.hasSetup = true;
      std::copy_n(usb.data.begin(), 8, usb.setup.begin());
      usb.data = usb.data.subspan(8);
      usb.dataLength -= 8;
      usb.stage = UsbPacket::Stage::Submit;
    } else if (stage == 1) {
      usb.dataStage = true;
    } else if (stage == 2 || stage == 3) {
      usb.stage = UsbPacket::Stage::Complete;
    } else {
      error = name + ": control stage " + std::to_string(stage) + " is none of USBPcap's";
      return std::nullopt;
    }
  }
  return usb;
}

}  // namespace

std::string linkTypeName(std::uint32_t linkType) {
  switch (linkType) {
    case kLinkUsbPcap: return "USBPcap";
    case kLinkLinuxUsb: return "usbmon";
    case kLinkLinuxUsbMmapped: return "usbmon (mmapped)";
    default: return "link type " + std::to_string(linkType);
  }
}

std::optional<CaptureFile> parseCaptureFile(std::span<const std::uint8_t> bytes,
                                            std::string& error) {
  if (bytes.size() < 4) {
    error = "not a pcap or pcapng file (" + std::to_string(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  const std::uint32_t magic = Reader{bytes}.u32(0);
  if (magic == 0x0A0D0D0A) return parsePcapng(bytes, error);
  if (magic == 0xa1b2c3d4 || magic == 0xd4c3b2a1 || magic == 0xa1b23c4d || magic == 0x4d3cb2a1)
    return parsePcap(bytes, error);
  error = "not a pcap or pcapng file (it starts with neither's magic number)";
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readBoundedFile(const std::string& path,
                                                         std::uint64_t limit, std::string& error) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    error = "the file's name is empty";
    return std::nullopt;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    error = path + ": no such file";
    return std::nullopt;
  }
  if (ec) {
    error = path + ": " + ec.message();
    return std::nullopt;
  }
  if (fs::is_directory(status)) {
    error = path + ": a folder, not a file";
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    error = path + ": not a regular file (a FIFO, a socket or a device)";
    return std::nullopt;
  }
  const auto over = [&] {
    error = path + ": larger than the bound of " +
            (limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB"
                                 : std::to_string(limit) + " bytes");
    return std::nullopt;
  };
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = path + ": " + ec.message();
    return std::nullopt;
  }
  if (size > limit) return over();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  // Read to the end, never past the bound: the file may have grown.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto got = static_cast<std::size_t>(file.gcount());
  if (got > size && got > limit) return over();
  if (file.bad()) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  bytes.resize(got);
  return bytes;
}

std::optional<UsbPacket> decodeUsbPacket(const Packet& packet, bool& payloadCut,
                                         std::string& error) {
  payloadCut = false;
  switch (packet.linkType) {
    case kLinkUsbPcap: return decodeUsbPcap(packet, payloadCut, error);
    case kLinkLinuxUsb:
    case kLinkLinuxUsbMmapped: return decodeUsbmon(packet, payloadCut, error);
    default:
      error = packetName(packet.number) + ": " + linkTypeName(packet.linkType) +
              " is no USB link type read here (USBPcap 249, usbmon 189 and 220)";
      return std::nullopt;
  }
}

std::vector<std::uint8_t> writeCaptureFile(FileFormat format, std::uint32_t linkType,
                                           const std::vector<OutPacket>& packets) {
  constexpr std::uint32_t kSnapLength = 65535;
  std::vector<std::uint8_t> out;
  Writer w{out};
  if (format == FileFormat::Pcap) {
    w.u32(0xa1b2c3d4);
    w.u16(2);
    w.u16(4);
    w.u32(0);
    w.u32(0);
    w.u32(kSnapLength);
    w.u32(linkType);
    for (const OutPacket& packet : packets) {
      w.u32(static_cast<std::uint64_t>(packet.timeUs / 1'000'000));
      w.u32(static_cast<std::uint64_t>(packet.timeUs % 1'000'000));
      w.u32(packet.data.size());
      w.u32(packet.data.size());
      w.bytes(packet.data);
    }
    return out;
  }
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

std::vector<std::uint8_t> encodeUsbPacket(std::uint32_t linkType, const UsbPacket& packet,
                                          std::int64_t timeUs) {
  std::vector<std::uint8_t> out;
  Writer w{out};
  const bool submit = packet.stage == UsbPacket::Stage::Submit;
  const bool control = packet.transfer == Transfer::Control;
  if (linkType == kLinkUsbPcap) {
    std::vector<std::uint8_t> payload;
    if (control && submit) payload.assign(packet.setup.begin(), packet.setup.end());
    payload.insert(payload.end(), packet.data.begin(), packet.data.end());
    w.u16(control ? 28 : 27);
    w.u64(packet.id);
    w.u32(submit ? 0 : static_cast<std::uint32_t>(packet.code));
    w.u16(packet.function);
    w.u8(submit ? 0 : 1);
    w.u16(packet.bus);
    w.u16(packet.address);
    w.u8(packet.endpoint);
    w.u8(transferCode(packet.transfer));
    w.u32(payload.size());
    if (control) w.u8(submit ? 0 : 3);  // setup, complete
    w.bytes(payload);
    return out;
  }
  const bool in = (packet.endpoint & 0x80) != 0;
  w.u64(packet.id);
  w.u8(submit ? 'S' : 'C');
  w.u8(transferCode(packet.transfer));
  w.u8(packet.endpoint);
  w.u8(packet.address);
  w.u16(packet.bus);
  w.u8(packet.hasSetup ? 0 : '-');
  w.u8(packet.data.empty() ? (in ? '<' : '>') : 0);
  w.u64(static_cast<std::uint64_t>(timeUs / 1'000'000));
  w.u32(static_cast<std::uint64_t>(timeUs % 1'000'000));
  w.u32(static_cast<std::uint32_t>(submit ? kEInProgress : packet.code));
  w.u32(packet.dataLength);
  w.u32(packet.data.size());
  if (packet.hasSetup) {
    w.bytes(packet.setup);
  } else {
    w.u64(0);
  }
  if (linkType == kLinkLinuxUsbMmapped) {
    w.u32(packet.transfer == Transfer::Interrupt ? 1 : 0);  // interval
    w.u32(0);                                               // start frame
    w.u32(in ? 0x200 : 0);                                  // URB_DIR_IN
    w.u32(0);                                               // ISO descriptors
  }
  w.bytes(packet.data);
  return out;
}

}  // namespace zk::capture
