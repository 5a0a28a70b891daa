#include "tools/capture/capture_record.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "hid/hid_device.h"
#include "protocol/device_map.h"
#include "protocol/report_layout.h"
#include "tools/capture/capture_requests.h"

namespace zk::capture {
namespace {

using record::Event;
using record::Kind;

std::uint32_t key(std::uint16_t bus, std::uint16_t address) {
  return (std::uint32_t{bus} << 16) | address;
}
std::string deviceName(std::uint32_t device) {
  return std::to_string(device >> 16) + "." + std::to_string(device & 0xFFFF);
}
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

struct Pending {
  std::array<std::uint8_t, 8> setup{};
  std::int64_t timeUs = 0;
  std::uint64_t packet = 0;  // the submission's number, to keep the order of equal times
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> in;  // USBPcap's separate data stage of an IN transfer
};

// What the first pass learns of each device.
struct Seen {
  std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;  // by its device descriptor
  std::uint64_t featureTransfers = 0;
  bool numbered = false;  // a feature report with an ID other than 0
  std::vector<std::uint8_t> reportDescriptor;
};

struct Timed {
  std::uint64_t packet;  // the one that places it: a transfer's submission
  Event event;
};

}  // namespace

std::optional<record::Record> importCapture(const CaptureFile& capture,
                                            const ImportOptions& options, ImportSummary& summary,
                                            std::string& error) {
  summary = ImportSummary{};
  summary.format = capture.format;
  summary.packets = capture.packets.size();
  const auto isUsb = [](std::uint32_t link) {
    return link == kLinkUsbPcap || link == kLinkLinuxUsb || link == kLinkLinuxUsbMmapped;
  };

  // First pass: every device's descriptor and feature transfers.
  std::map<std::uint32_t, Seen> seen;
  std::map<std::pair<std::uint32_t, std::uint64_t>, Pending> pending;
  for (const Packet& packet : capture.packets) {
    if (!isUsb(packet.linkType)) continue;
    bool cut = false;
    auto usb = decodeUsbPacket(packet, cut, error);
    if (!usb) return std::nullopt;
    const std::uint32_t device = key(usb->bus, usb->address);
    Seen& it = seen[device];
    if (usb->transfer != Transfer::Control || usb->dataStage) continue;
    const auto id = std::pair{device, usb->id};
    if (usb->stage == UsbPacket::Stage::Submit) {
      if (!usb->hasSetup) continue;
      const auto& s = usb->setup;
      if (isFeature(s, kSetReportType, kSetReport) || isFeature(s, kGetReportType, kGetReport))
        ++it.featureTransfers;
      pending[id] = Pending{s, 0, 0, {}, {}};
      continue;
    }
    const auto ids = [&] {
      it.ids = std::pair{static_cast<std::uint16_t>(usb->data[8] | (usb->data[9] << 8)),
                         static_cast<std::uint16_t>(usb->data[10] | (usb->data[11] << 8))};
    };
    const auto p = pending.find(id);
    if (p == pending.end()) {
      // A device descriptor without its request: as a capture that starts
      // may note each device's (USBPcap does).
      if (usb->ok && usb->endpoint & 0x80 && usb->data.size() == 18 && usb->data[0] == 18 &&
          usb->data[1] == kDeviceDescriptor)
        ids();
      continue;
    }
    const auto& s = p->second.setup;
    // The lengths and IDs of the feature transfers that the record holds:
    // those that ended in the capture.
    if (isFeature(s, kSetReportType, kSetReport) || isFeature(s, kGetReportType, kGetReport))
      it.numbered = it.numbered || s[2] != 0;
    if (usb->ok && s[0] == 0x80 && s[1] == kGetDescriptor && s[3] == kDeviceDescriptor &&
        usb->data.size() >= 12 && usb->data[1] == kDeviceDescriptor)
      ids();
    if (usb->ok && s[0] == 0x81 && s[1] == kGetDescriptor && s[3] == kReportDescriptor) {
      if (usb->data.size() > record::kMaxReportBytes) {
        error = "packet " + std::to_string(packet.number) + ": a report descriptor of " +
                std::to_string(usb->data.size()) + " bytes, more than a record holds (" +
                std::to_string(record::kMaxReportBytes) + ")";
        return std::nullopt;
      }
      it.reportDescriptor.assign(usb->data.begin(), usb->data.end());
    }
    pending.erase(p);
  }

  // The device: the one given, else the one of the vendor and product, else
  // the one device that made feature transfers and has another's
  // descriptor nowhere in the capture.
  const auto ours = [](const Seen& s) {
    return s.ids && s.ids->first == kVendorId && s.ids->second == kProductId;
  };
  std::uint32_t chosen = 0;
  bool found = false;
  if (options.device) {
    chosen = key(options.device->first, options.device->second);
    if (seen.count(chosen) == 0) {
      error = "no packet of device " + deviceName(chosen) + " among the " +
              std::to_string(capture.packets.size()) + " packets";
      return std::nullopt;
    }
    found = true;
  } else {
    std::vector<std::uint32_t> byDescriptor;
    std::vector<std::uint32_t> byReports;
    for (const auto& [device, s] : seen) {
      if (ours(s)) byDescriptor.push_back(device);
      if (!s.ids && s.featureTransfers > 0) byReports.push_back(device);
    }
    const std::vector<std::uint32_t>& candidates = byDescriptor.empty() ? byReports : byDescriptor;
    if (candidates.size() > 1) {
      std::string list;
      for (const std::uint32_t device : candidates) list += " " + deviceName(device);
      error = "several devices may be the " + hex4(kVendorId) + ":" + hex4(kProductId) + ":" +
              list + "; choose one with --device=BUS.ADDRESS";
      return std::nullopt;
    }
    if (candidates.size() == 1) {
      chosen = candidates[0];
      found = true;
      summary.byDescriptor = !byDescriptor.empty();
    }
  }
  if (!found) {
    std::string list;
    for (const auto& [device, s] : seen) {
      list += " " + deviceName(device);
      if (s.ids) list += " (" + hex4(s.ids->first) + ":" + hex4(s.ids->second) + ")";
    }
    error = "no packet of the device " + hex4(kVendorId) + ":" + hex4(kProductId) + " among the " +
            std::to_string(capture.packets.size()) +
            " packets (devices:" + (list.empty() ? std::string(" none") : list) + ")";
    return std::nullopt;
  }
  summary.bus = static_cast<std::uint16_t>(chosen >> 16);
  summary.address = static_cast<std::uint16_t>(chosen & 0xFFFF);
  const Seen& device = seen[chosen];

  // Second pass: the device's events.
  std::vector<Timed> events;
  pending.clear();
  int attachment = 0;
  bool attached = false;
  bool opened = false;
  std::int64_t origin = capture.packets.empty() ? 0 : capture.packets.front().timeUs;
  const auto add = [&](std::int64_t timeUs, std::uint64_t packet, Event event) {
    if (event.bytes.size() > record::kMaxReportBytes) {
      error = "packet " + std::to_string(packet) + ": a report of " +
              std::to_string(event.bytes.size()) + " bytes, more than a record holds (" +
              std::to_string(record::kMaxReportBytes) + ")";
      return false;
    }
    event.timeUs = std::max<std::int64_t>(0, timeUs - origin);
    event.device = attachment;
    events.push_back(Timed{packet, std::move(event)});
    return true;
  };
  const auto arrive = [&](const Packet& packet) {
    if (attached) return;
    attached = true;
    opened = false;
    ++attachment;
    Event event;
    event.kind = Kind::Arrive;
    event.vendorId = kVendorId;
    event.productId = kProductId;
    event.path = "usb:" + deviceName(chosen);
    add(packet.timeUs, packet.number, event);
  };
  const auto open = [&](const Packet& packet) {
    arrive(packet);
    if (opened) return;
    opened = true;
    Event event;
    event.kind = Kind::Open;  // its feature length once the transfers are known
    event.descriptor = device.reportDescriptor;
    add(packet.timeUs, packet.number, event);
  };
  // A report as the HID layer gives it: report ID first, also the ID 0 of a
  // device that numbers no reports (which the wire leaves out) and the ID
  // of a numbered report that came without its bytes.
  const auto report = [](std::uint8_t id, std::span<const std::uint8_t> wire) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(wire.size() + 1);
    if (id == 0 || wire.empty()) bytes.push_back(id);
    // Byte by byte: GCC 12 at -O3 takes a range insert here for a read past
    // an empty span (-Wstringop-overread), though none runs.
    for (const std::uint8_t byte : wire) bytes.push_back(byte);
    return bytes;
  };
  const auto cutShort = [&](const Packet& packet, const UsbPacket& usb) {
    error = "packet " + std::to_string(packet.number) + " of the device is cut short: it holds " +
            std::to_string(usb.data.size()) + " of " + std::to_string(usb.dataLength) +
            " bytes (the capture cut it)";
    return std::nullopt;
  };

  for (const Packet& packet : capture.packets) {
    if (!isUsb(packet.linkType)) {
      ++summary.otherDevices;
      continue;
    }
    bool cut = false;
    auto usb = decodeUsbPacket(packet, cut, error);
    if (!usb) return std::nullopt;
    if (key(usb->bus, usb->address) != chosen) {
      ++summary.otherDevices;
      continue;
    }
    const bool submit = usb->stage == UsbPacket::Stage::Submit;
    if (usb->transfer == Transfer::Interrupt && usb->endpoint & 0x80) {
      if (cut) return cutShort(packet, *usb);
      ++summary.taken;
      if (submit) {
        open(packet);
      } else if (usb->gone) {
        if (attached) {
          Event event;
          event.kind = Kind::Remove;
          add(packet.timeUs, packet.number, event);
        }
        attached = false;
      } else if (usb->ok && !usb->data.empty()) {
        open(packet);
        Event event;
        event.kind = Kind::Input;
        event.bytes = report(device.numbered ? 1 : 0, usb->data);
        if (!add(packet.timeUs, packet.number, event)) return std::nullopt;
      } else {
        --summary.taken;
        ++summary.deviceOther;  // ended without a report: cancelled when the device was closed
      }
      continue;
    }
    if (usb->transfer != Transfer::Control) {
      arrive(packet);
      ++summary.deviceOther;
      continue;
    }
    const auto id = std::pair{chosen, usb->id};
    if (submit && !usb->dataStage) {
      arrive(packet);
      if (!usb->hasSetup) {
        ++summary.deviceOther;
        continue;
      }
      const auto& s = usb->setup;
      const bool feature =
          isFeature(s, kSetReportType, kSetReport) || isFeature(s, kGetReportType, kGetReport);
      if (feature && cut) return cutShort(packet, *usb);
      if (feature) open(packet);
      ++(feature ? summary.taken : summary.deviceOther);
      if (pending.count(id)) ++summary.unfinished;
      pending[id] =
          Pending{s, packet.timeUs, packet.number, {usb->data.begin(), usb->data.end()}, {}};
      continue;
    }
    const auto p = pending.find(id);
    if (p == pending.end()) {
      ++summary.unfinished;  // the capture started after its submission
      continue;
    }
    Pending& transfer = p->second;
    const auto& s = transfer.setup;
    const bool set = isFeature(s, kSetReportType, kSetReport);
    const bool get = isFeature(s, kGetReportType, kGetReport);
    if ((set || get) && cut) return cutShort(packet, *usb);
    ++((set || get) ? summary.taken : summary.deviceOther);
    if (usb->dataStage) {  // USBPcap before 1.5: the payload in a packet of its own
      auto& into = submit ? transfer.out : transfer.in;
      into.insert(into.end(), usb->data.begin(), usb->data.end());
      continue;
    }
    if (set || get) {
      Event event;
      event.kind = set ? Kind::Set : Kind::Get;
      event.ok = usb->ok;
      event.error = usb->status;
      event.durationUs = std::max<std::int64_t>(0, packet.timeUs - transfer.timeUs);
      const std::uint16_t length = word(s, 6);
      if (set) {
        event.bytes = report(s[2], transfer.out);
      } else {
        std::vector<std::uint8_t> answer = transfer.in;
        answer.insert(answer.end(), usb->data.begin(), usb->data.end());
        // A failed read leaves the host's buffer: its report ID and zeros
        // here, as a capture does not hold it.
        if (!usb->ok) answer.clear();
        answer.resize(length, 0);  // never more than asked for
        event.bytes = report(s[2], answer);
      }
      if (!add(transfer.timeUs, transfer.packet, std::move(event))) return std::nullopt;
    }
    pending.erase(p);
  }
  summary.unfinished += pending.size();

  // In the capture's order (a transfer where it was submitted), its times
  // never going back: a clock set back, or interfaces merged, keep the
  // order the packets came in.
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.packet < b.packet; });
  for (std::size_t i = 1; i < events.size(); ++i)
    events[i].event.timeUs = std::max(events[i].event.timeUs, events[i - 1].event.timeUs);
  // An opening's feature length: the longest feature report of its
  // attachment, report ID included, as the record holds them.
  std::map<int, int> featureLength;
  for (const Timed& timed : events) {
    const Event& event = timed.event;
    if (event.kind == Kind::Set || event.kind == Kind::Get) {
      int& longest = featureLength.try_emplace(event.device, -1).first->second;
      longest = std::max(longest, static_cast<int>(event.bytes.size()));
    }
  }
  for (Timed& timed : events) {
    if (timed.event.kind == Kind::Open) {
      const auto found = featureLength.find(timed.event.device);
      timed.event.featureLength = found == featureLength.end() ? -1 : found->second;
    }
  }
  record::Record record;
  record::Header& header = record.header;
  header.program = "zk19-capture";
  header.version = options.version.empty() ? "unknown" : options.version;
  header.imageSha256 = options.imageSha256.empty() ? std::string(64, '0') : options.imageSha256;
  for (const Packet& packet : capture.packets) {
    if (isUsb(packet.linkType)) {
      summary.linkType = packet.linkType;
      break;
    }
  }
  header.system = summary.linkType == kLinkUsbPcap ? "windows" : "linux";
  const std::string name = options.source.substr(options.source.find_last_of("/\\") + 1);
  header.backend = std::string("capture:") +
                   (summary.linkType == kLinkUsbPcap    ? "usbpcap"
                    : summary.linkType == kLinkLinuxUsb ? "usbmon"
                                                        : "usbmon-mmapped") +
                   ":" + name;
  header.serialKept = options.keepSerial;
  std::map<int, std::uint8_t> lastCommand;
  for (Timed& timed : events) {
    Event& event = timed.event;
    event.number = record.events.size() + 1;
    if (event.kind == Kind::Set && event.bytes.size() > out::kCommand)
      lastCommand[event.device] = event.bytes[out::kCommand];
    // The serial number's answer, R1-R12, masked as a recorder masks it.
    if (event.kind == Kind::Get && event.ok && !options.keepSerial &&
        lastCommand[event.device] == cmd::kReadSerial) {
      for (std::size_t i = in::kR1; i < in::kR1 + in::kResultCount && i < event.bytes.size(); ++i)
        event.bytes[i] = record::kMaskedSerialByte;
    }
    record.events.push_back(std::move(event));
  }
  return record;
}

std::string importComment(const ImportOptions& options, const ImportSummary& summary) {
  std::string text = "# imported by zk19-capture from " + options.source + " (" +
                     (summary.format == FileFormat::Pcap ? "pcap" : "pcapng") + ", " +
                     linkTypeName(summary.linkType) + "): device " + std::to_string(summary.bus) +
                     "." + std::to_string(summary.address) +
                     (summary.byDescriptor ? ", known by its device descriptor"
                                           : ", known by its feature reports") +
                     "\n";
  text += "# packets " + std::to_string(summary.packets) + ": taken " +
          std::to_string(summary.taken) + ", skipped: the device's other " +
          std::to_string(summary.deviceOther) + ", other devices' " +
          std::to_string(summary.otherDevices) + ", halves of transfers " +
          std::to_string(summary.unfinished) + "\n";
  if (options.imageSha256.empty()) text += "# image-sha256: unknown (not in a capture)\n";
  return text;
}

}  // namespace zk::capture
