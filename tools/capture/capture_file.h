// USB captures as Wireshark saves them: the pcap and pcapng files, and the
// packets of the two USB link types a support engineer meets, USBPcap's
// (Windows) and the Linux kernel's usbmon (with its 48-byte or its 64-byte
// header). Read from the formats' public descriptions, not through
// libpcap: the exporter writes pcapng too (libpcap writes pcap only), and
// every refusal names its packet as Wireshark numbers them (docs/
// record-format.md, "USB captures").
//
// A packet's bytes are views into the file's bytes, which the caller keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zk::capture {

enum class FileFormat { Pcap, Pcapng };

// The link types (LINKTYPE_*) of the USB captures read here.
inline constexpr std::uint32_t kLinkUsbPcap = 249;
inline constexpr std::uint32_t kLinkLinuxUsb = 189;         // usbmon, 48-byte header
inline constexpr std::uint32_t kLinkLinuxUsbMmapped = 220;  // usbmon, 64-byte header

// "USBPcap", "usbmon" or "usbmon (mmapped)"; the number for another.
std::string linkTypeName(std::uint32_t linkType);

struct Packet {
  std::uint64_t number = 0;  // 1, 2, ... as Wireshark numbers its frames
  std::int64_t timeUs = 0;   // since 1970, in microseconds
  std::uint32_t linkType = 0;
  bool bigEndian = false;  // the byte order of the file (usbmon's header follows it)
  std::uint32_t originalLength = 0;
  std::span<const std::uint8_t> data;  // as captured
};

struct CaptureFile {
  FileFormat format = FileFormat::Pcap;
  std::vector<Packet> packets;
};

// A whole pcap or pcapng file; none, with why in `error`, for one that is
// neither or is cut short ("packet 12 is cut short: ...").
std::optional<CaptureFile> parseCaptureFile(std::span<const std::uint8_t> bytes,
                                            std::string& error);

// The bound of a capture's size: a whole update takes about 4 MB.
inline constexpr std::uint64_t kMaxCaptureBytes = 256ull << 20;
// The bytes of a regular file of at most `limit` bytes; none, with one line
// in `error` naming the file and why, for anything else (a folder, a FIFO,
// a device, a file over the bound).
std::optional<std::vector<std::uint8_t>> readBoundedFile(const std::string& path,
                                                         std::uint64_t limit, std::string& error);

// ---- The USB packets.

enum class Transfer { Isochronous, Interrupt, Control, Bulk, Other };

struct UsbPacket {
  enum class Stage { Submit, Complete };
  Stage stage = Stage::Submit;
  std::uint64_t id = 0;  // the URB's or the IRP's, from submission to completion
  std::uint16_t bus = 0;
  std::uint16_t address = 0;
  std::uint8_t endpoint = 0;  // its number, 0x80 for IN
  Transfer transfer = Transfer::Other;
  bool hasSetup = false;
  std::array<std::uint8_t, 8> setup{};
  // Of a completion: whether it worked, and the status's name when not.
  bool ok = true;
  std::string status;
  // The status as the link type gives it: usbmon's errno (negative),
  // USBPcap's USBD_STATUS.
  std::int64_t code = 0;
  // USBPcap's URB function (0 where the link type has none).
  std::uint16_t function = 0;
  // The device left (usbmon's ESHUTDOWN and ENODEV, USBPcap's DEVICE_GONE).
  bool gone = false;
  std::span<const std::uint8_t> data;  // the payload captured (OUT at submission, IN at completion)
  std::uint32_t dataLength = 0;        // the payload's length as the header gives it
  // USBPcap's stages of a control transfer: DATA before the end (older
  // versions send the payload apart), or none.
  bool dataStage = false;
};

// One packet of a USB link type; none, with why in `error`, when its header
// is cut or makes no sense. `payloadCut` is set when the snapshot length cut
// the payload (the header says more bytes than were captured).
std::optional<UsbPacket> decodeUsbPacket(const Packet& packet, bool& payloadCut,
                                         std::string& error);

// ---- Writing.

struct OutPacket {
  std::int64_t timeUs = 0;  // since 1970
  std::vector<std::uint8_t> data;
};

// A capture file of one interface of `linkType`, the packets in order.
std::vector<std::uint8_t> writeCaptureFile(FileFormat format, std::uint32_t linkType,
                                           const std::vector<OutPacket>& packets);

// The bytes of one USB packet of `linkType` (the header, then the payload:
// the setup stage's 8 bytes come first in USBPcap's, as it writes them).
std::vector<std::uint8_t> encodeUsbPacket(std::uint32_t linkType, const UsbPacket& packet,
                                          std::int64_t timeUs);

}  // namespace zk::capture
