// The import's second pass: what of the chosen device's packets becomes
// which event (docs/record-format.md, "What an import takes").
#include "tools/capture/capture_import.h"

#include <algorithm>

#include "protocol/device_map.h"
#include "tools/capture/capture_requests.h"

namespace zk::capture {
namespace {

using record::Event;
using record::Kind;

struct Pending {
  Setup setup{};
  std::int64_t timeUs = 0;
  std::uint64_t packet = 0;  // the submission's number, to keep the order of equal times
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> in;  // USBPcap's separate data stage of an IN transfer
};

// A report as the HID layer gives it: report ID first, also the ID 0 of a
// device that numbers no reports (which the wire leaves out) and the ID
// of a numbered report that came without its bytes.
std::vector<std::uint8_t> report(std::uint8_t id, std::span<const std::uint8_t> wire) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(wire.size() + 1);
  if (id == 0 || wire.empty()) bytes.push_back(id);
  // Byte by byte: GCC 12 at -O3 takes a range insert here for a read past
  // an empty span (-Wstringop-overread), though none runs.
  for (const std::uint8_t byte : wire) bytes.push_back(byte);
  return bytes;
}

// The chosen device's packets as events, a step a kind of packet; a step
// that refuses says why in `error`.
class DeviceEvents {
 public:
  DeviceEvents(const CaptureFile& capture, std::uint32_t chosen, const Seen& device,
               ImportSummary& summary, std::string& error)
      : chosen_(chosen),
        device_(device),
        origin_(capture.packets.empty() ? 0 : capture.packets.front().timeUs),
        summary_(summary),
        error_(error) {}

  bool read(const CaptureFile& capture) {
    for (const Packet& packet : capture.packets) {
      if (!take(packet)) return false;
    }
    summary_.unfinished += pending_.size();
    return true;
  }

  std::vector<Timed>& events() { return events_; }

 private:
  bool take(const Packet& packet) {
    if (!isUsbLink(packet.linkType)) {
      ++summary_.otherDevices;
      return true;
    }
    bool cut = false;
    auto usb = decodeUsbPacket(packet, cut, error_);
    if (!usb) return false;
    if (key(usb->bus, usb->address) != chosen_) {
      ++summary_.otherDevices;
      return true;
    }
    if (usb->transfer == Transfer::Interrupt && usb->endpoint & 0x80)
      return interruptIn(packet, *usb, cut);
    if (usb->transfer != Transfer::Control) {
      arrive(packet);
      ++summary_.deviceOther;
      return true;
    }
    if (usb->stage == UsbPacket::Stage::Submit && !usb->dataStage)
      return controlSubmitted(packet, *usb, cut);
    return controlContinued(packet, *usb, cut);
  }

  // The interrupt IN transfer: its submission opens the device, a report
  // is an input report, and its end with the device gone a removal.
  bool interruptIn(const Packet& packet, const UsbPacket& usb, bool cut) {
    if (cut) return cutShort(packet, usb);
    if (usb.stage == UsbPacket::Stage::Submit) {
      open(packet);
    } else if (usb.gone) {
      if (attached_) add(packet.timeUs, packet.number, eventOf(Kind::Remove));
      attached_ = false;
    } else if (usb.ok && !usb.data.empty()) {
      open(packet);
      Event event = eventOf(Kind::Input);
      event.bytes = report(device_.numbered ? 1 : 0, usb.data);
      ++summary_.taken;
      return add(packet.timeUs, packet.number, std::move(event));
    } else {
      ++summary_.deviceOther;  // ended without a report: cancelled when the device was closed
      return true;
    }
    ++summary_.taken;
    return true;
  }

  // A control transfer's submission: a feature transfer opens the device.
  bool controlSubmitted(const Packet& packet, const UsbPacket& usb, bool cut) {
    arrive(packet);
    if (!usb.hasSetup) {
      ++summary_.deviceOther;
      return true;
    }
    const bool feature = isFeatureTransfer(usb.setup);
    if (feature && cut) return cutShort(packet, usb);
    if (feature) open(packet);
    ++(feature ? summary_.taken : summary_.deviceOther);
    const TransferId id{chosen_, usb.id};
    if (pending_.count(id)) ++summary_.unfinished;
    pending_[id] =
        Pending{usb.setup, packet.timeUs, packet.number, {usb.data.begin(), usb.data.end()}, {}};
    return true;
  }

  // A control transfer's later packet: a data stage of its own (USBPcap
  // before 1.5), or its end, which makes a feature transfer an event.
  bool controlContinued(const Packet& packet, const UsbPacket& usb, bool cut) {
    const auto p = pending_.find(TransferId{chosen_, usb.id});
    if (p == pending_.end()) {
      ++summary_.unfinished;  // the capture started after its submission
      return true;
    }
    Pending& transfer = p->second;
    const bool feature = isFeatureTransfer(transfer.setup);
    if (feature && cut) return cutShort(packet, usb);
    ++(feature ? summary_.taken : summary_.deviceOther);
    if (usb.dataStage) {
      auto& into = usb.stage == UsbPacket::Stage::Submit ? transfer.out : transfer.in;
      into.insert(into.end(), usb.data.begin(), usb.data.end());
      return true;
    }
    if (feature && !add(transfer.timeUs, transfer.packet, featureEvent(transfer, packet, usb)))
      return false;
    pending_.erase(p);
    return true;
  }

  // SET_REPORT or GET_REPORT as the record holds it, at its submission.
  static Event featureEvent(const Pending& transfer, const Packet& end, const UsbPacket& usb) {
    const Setup& s = transfer.setup;
    Event event = eventOf(isSetFeature(s) ? Kind::Set : Kind::Get);
    event.ok = usb.ok;
    event.error = usb.status;
    event.durationUs = std::max<std::int64_t>(0, end.timeUs - transfer.timeUs);
    if (event.kind == Kind::Set) {
      event.bytes = report(s[2], transfer.out);
      return event;
    }
    std::vector<std::uint8_t> answer = transfer.in;
    answer.insert(answer.end(), usb.data.begin(), usb.data.end());
    // A failed read leaves the host's buffer: its report ID and zeros
    // here, as a capture does not hold it.
    if (!usb.ok) answer.clear();
    answer.resize(word(s, 6), 0);  // never more than asked for
    event.bytes = report(s[2], answer);
    return event;
  }

  static Event eventOf(Kind kind) {
    Event event;
    event.kind = kind;
    return event;
  }

  // The device's first packet, and its first after a removal.
  void arrive(const Packet& packet) {
    if (attached_) return;
    attached_ = true;
    opened_ = false;
    ++attachment_;
    Event event = eventOf(Kind::Arrive);
    event.vendorId = kVendorId;
    event.productId = kProductId;
    event.path = "usb:" + deviceName(chosen_);
    add(packet.timeUs, packet.number, std::move(event));
  }

  void open(const Packet& packet) {
    arrive(packet);
    if (opened_) return;
    opened_ = true;
    Event event = eventOf(Kind::Open);  // its feature length once the transfers are known
    event.descriptor = device_.reportDescriptor;
    add(packet.timeUs, packet.number, std::move(event));
  }

  bool add(std::int64_t timeUs, std::uint64_t packet, Event event) {
    if (event.bytes.size() > record::kMaxReportBytes) {
      error_ = overRecordBound(packet, "a report", event.bytes.size());
      return false;
    }
    event.timeUs = std::max<std::int64_t>(0, timeUs - origin_);
    event.device = attachment_;
    events_.push_back(Timed{packet, std::move(event)});
    return true;
  }

  bool cutShort(const Packet& packet, const UsbPacket& usb) {
    error_ = "packet " + std::to_string(packet.number) + " of the device is cut short: it holds " +
             std::to_string(usb.data.size()) + " of " + std::to_string(usb.dataLength) +
             " bytes (the capture cut it)";
    return false;
  }

  const std::uint32_t chosen_;
  const Seen& device_;
  const std::int64_t origin_;  // the capture's first packet's time
  ImportSummary& summary_;
  std::string& error_;
  std::vector<Timed> events_;
  std::map<TransferId, Pending> pending_;
  int attachment_ = 0;
  bool attached_ = false;
  bool opened_ = false;
};

}  // namespace

std::string overRecordBound(std::uint64_t packet, const char* what, std::size_t size) {
  return "packet " + std::to_string(packet) + ": " + what + " of " + std::to_string(size) +
         " bytes, more than a record holds (" + std::to_string(record::kMaxReportBytes) + ")";
}

bool isUsbLink(std::uint32_t linkType) {
  return linkType == kLinkUsbPcap || linkType == kLinkLinuxUsb || linkType == kLinkLinuxUsbMmapped;
}

std::optional<std::vector<Timed>> deviceEvents(const CaptureFile& capture, std::uint32_t chosen,
                                               const Seen& device, ImportSummary& summary,
                                               std::string& error) {
  DeviceEvents events(capture, chosen, device, summary, error);
  if (!events.read(capture)) return std::nullopt;
  return std::move(events.events());
}

}  // namespace zk::capture
