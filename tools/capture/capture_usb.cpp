// The USB packets of the two link types: USBPcap's and usbmon's (its
// 48-byte and its 64-byte header), decoded and encoded.
#include <algorithm>
#include <cstdio>

#include "tools/capture/capture_bytes.h"
#include "tools/capture/capture_file.h"

namespace zk::capture {
namespace {

// Null for a code outside the table; the decoder then writes the number itself.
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

// The inverse of transferOf, for both link types. Other becomes 0xFF, which transferOf reads as
// Other again.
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

// A link type's header shorter than its fixed fields.
std::string headerCut(const Packet& packet, const char* link, std::size_t fixed) {
  return packetName(packet.number) + ": its " + link + " header is cut short (" +
         std::to_string(packet.data.size()) + " of " + std::to_string(fixed) + " bytes)";
}

// The payload that follows a header from `start`: what was captured of the
// `announced` bytes; `cut` when fewer (usbmon's buffer, or the snapshot
// length).
std::span<const std::uint8_t> capturedPayload(std::span<const std::uint8_t> data, std::size_t start,
                                              std::uint32_t announced, bool& cut) {
  // A start past the end leaves nothing available instead of wrapping round. With 70 bytes of
  // data, a start of 64 and 10 announced, 6 are available: the span holds 6 bytes and `cut` is
  // set.
  const std::size_t available = data.size() > start ? data.size() - start : 0;
  cut = available < announced;
  return data.subspan(std::min(start, data.size()), std::min<std::size_t>(available, announced));
}

std::optional<UsbPacket> decodeUsbmon(const Packet& packet, bool& payloadCut, std::string& error) {
  const std::size_t headerLength = packet.linkType == kLinkLinuxUsb ? 48 : 64;
  const auto data = packet.data;
  const std::string name = packetName(packet.number);
  // This check covers each fixed offset read below, up to the setup packet's last byte at 47 and,
  // in the longer header, the descriptor count at 60.
  if (data.size() < headerLength) {
    error = headerCut(packet, "usbmon", headerLength);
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
  // The cast to 32 signed bits restores the negative errno: 0xFFFFFFE0 becomes -32, which
  // errnoName knows as EPIPE.
  usb.code = static_cast<std::int32_t>(r.u32(28));
  // A zero at byte 14 says that the setup packet is there; the encoder writes '-' when it is not.
  if (kind == 'S' && data[14] == 0 && usb.transfer == Transfer::Control) {
    usb.hasSetup = true;
    std::copy_n(data.begin() + 40, 8, usb.setup.begin());
  }
  if (kind != 'S') {
    // An 'E' is a failed submission, so it is not ok whatever its code, and its status text says
    // so.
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
  // Only the 64-byte header has the count at offset 60. Three descriptors put the payload at 64 +
  // 48 = 112.
  if (headerLength == 64 && usb.transfer == Transfer::Isochronous) start += 16u * r.u32(60);
  // Data present: len_cap bytes were captured of `length`; fewer is a cut
  // too.
  const bool present = data[15] == 0;
  // A nonzero byte 15 means that no data comes with the event. Announcing 0 then keeps a read's
  // submission, which has a length but no bytes yet, from counting as cut.
  const std::uint32_t announced = present ? r.u32(36) : 0;
  usb.data = capturedPayload(data, start, announced, payloadCut);
  // The first test compares the packet with len_cap, this one len_cap with the transfer's length.
  // A length of 64 with 32 bytes captured, all in the packet, is found only here.
  payloadCut = payloadCut || (present && announced < r.u32(32));
  usb.dataLength = present ? std::max(announced, r.u32(32)) : 0;
  return usb;
}

std::optional<UsbPacket> decodeUsbPcap(const Packet& packet, bool& payloadCut, std::string& error) {
  const auto data = packet.data;
  const std::string name = packetName(packet.number);
  if (data.size() < 27) {
    error = headerCut(packet, "USBPcap", 27);
    return std::nullopt;
  }
  // USBPcap's fields are little-endian whatever the file's order.
  const Reader r{data};
  const std::uint16_t headerLength = r.u16(0);
  // The header may be longer than its fixed fields, and the payload starts where it says. Its
  // length must lie within the packet, or that start would be past the end.
  if (headerLength < 27 || headerLength > data.size()) {
    error = name + ": its USBPcap header says " + std::to_string(headerLength) +
            " bytes, the packet holds " + std::to_string(data.size());
    return std::nullopt;
  }
  UsbPacket usb;
  usb.id = r.u64(2);
  usb.code = r.u32(10);
  usb.function = r.u16(14);
  // Bit 0 tells a completion from a submission. For a control transfer the stage byte, read
  // further down, may overrule it.
  usb.stage = (data[16] & 1) ? UsbPacket::Stage::Complete : UsbPacket::Stage::Submit;
  usb.bus = r.u16(17);
  usb.address = r.u16(19);
  usb.endpoint = data[21];
  usb.transfer = transferOf(data[22]);
  usb.dataLength = r.u32(23);
  usb.data = capturedPayload(data, headerLength, usb.dataLength, payloadCut);
  const auto status = static_cast<std::uint32_t>(usb.code);
  usb.ok = status < 0x80000000u;  // USBD_SUCCESS: the status as a LONG is not negative
  if (!usb.ok) {
    const char* text = usbdStatusName(status);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
    usb.status = text ? text : std::string("USBD_STATUS ") + hex;
  }
  usb.gone = status == kUsbdDeviceGone;
  // The stage byte at offset 27 belongs to the header only if the header says 28 bytes or more;
  // otherwise it would be payload or past the end.
  if (usb.transfer == Transfer::Control && headerLength >= 28) {
    const std::uint8_t stage = data[27];
    if (stage == 0) {  // setup: the 8 bytes of the setup packet, then the OUT data
      if (usb.data.size() < 8) {
        // A setup packet lost to the cut is no format error: the packet is returned without a
        // setup, and `payloadCut` tells the caller.
        if (payloadCut) return usb;
        error = name + ": a setup stage of " + std::to_string(usb.data.size()) + " bytes";
        return std::nullopt;
      }
      usb.hasSetup = true;
      std::copy_n(usb.data.begin(), 8, usb.setup.begin());
      usb.data = usb.data.subspan(8);
      // This cannot go below zero: the payload is never longer than the announced length, and it
      // holds at least 8 bytes here. A length of 72 leaves 64 of OUT data.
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

// USBPcap's header (with the control stage of a control transfer), then
// the payload: the setup packet first at a control transfer's submission.
std::vector<std::uint8_t> encodeUsbPcap(const UsbPacket& packet) {
  std::vector<std::uint8_t> out;
  Writer w{out};
  const bool submit = packet.stage == UsbPacket::Stage::Submit;
  const bool control = packet.transfer == Transfer::Control;
  std::vector<std::uint8_t> payload;
  if (control && submit) payload.assign(packet.setup.begin(), packet.setup.end());
  payload.insert(payload.end(), packet.data.begin(), packet.data.end());
  // The length must equal what is written before the payload: 27 bytes of fixed fields, and one
  // more for the control stage.
  w.u16(control ? 28 : 27);
  w.u64(packet.id);
  w.u32(submit ? 0 : static_cast<std::uint32_t>(packet.code));
  w.u16(packet.function);
  w.u8(submit ? 0 : 1);
  w.u16(packet.bus);
  w.u16(packet.address);
  w.u8(packet.endpoint);
  w.u8(transferCode(packet.transfer));
  // The setup packet counts as payload here, so 64 bytes of OUT data are written as 72; the
  // decoder takes the 8 off again.
  w.u32(payload.size());
  if (control) w.u8(submit ? 0 : 3);  // setup, complete
  w.bytes(payload);
  return out;
}

// usbmon's header of 48 bytes, or of 64 in the mmapped layout, then the
// payload.
std::vector<std::uint8_t> encodeUsbmon(std::uint32_t linkType, const UsbPacket& packet,
                                       std::int64_t timeUs) {
  std::vector<std::uint8_t> out;
  Writer w{out};
  const bool submit = packet.stage == UsbPacket::Stage::Submit;
  const bool in = (packet.endpoint & 0x80) != 0;
  w.u64(packet.id);
  w.u8(submit ? 'S' : 'C');
  w.u8(transferCode(packet.transfer));
  w.u8(packet.endpoint);
  w.u8(packet.address);
  w.u16(packet.bus);
  w.u8(packet.hasSetup ? 0 : '-');
  w.u8(packet.data.empty() ? (in ? '<' : '>') : 0);
  // The time is split into whole seconds and the microseconds left: 1,500,000 becomes 1 and
  // 500,000.
  w.u64(static_cast<std::uint64_t>(timeUs / 1'000'000));
  w.u32(static_cast<std::uint64_t>(timeUs % 1'000'000));
  w.u32(static_cast<std::uint32_t>(submit ? kEInProgress : packet.code));
  // The transfer's length and the bytes present are separate fields: a read's submission can ask
  // for 64 bytes and carry none.
  w.u32(packet.dataLength);
  w.u32(packet.data.size());
  if (packet.hasSetup) {
    w.bytes(packet.setup);
  } else {
    // Eight zero bytes stand in for the setup packet, so that the header stays 48 bytes and the
    // payload keeps its place.
    w.u64(0);
  }
  if (linkType == kLinkLinuxUsbMmapped) {
    w.u32(packet.transfer == Transfer::Interrupt ? 1 : 0);  // interval
    w.u32(0);                                               // start frame
    w.u32(in ? 0x200 : 0);                                  // URB_DIR_IN
    // These four words bring the header to 64 bytes. A count of 0 puts the payload directly after
    // it, where the decoder looks.
    w.u32(0);                                               // ISO descriptors
  }
  w.bytes(packet.data);
  return out;
}

}  // namespace

std::optional<UsbPacket> decodeUsbPacket(const Packet& packet, bool& payloadCut,
                                         std::string& error) {
  // Cleared first, since a decoder may fail before it sets the flag and an earlier packet's value
  // would remain.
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

// Only usbmon's header holds the time; for USBPcap `timeUs` does not enter the bytes.
std::vector<std::uint8_t> encodeUsbPacket(std::uint32_t linkType, const UsbPacket& packet,
                                          std::int64_t timeUs) {
  return linkType == kLinkUsbPcap ? encodeUsbPcap(packet) : encodeUsbmon(linkType, packet, timeUs);
}

}  // namespace zk::capture
