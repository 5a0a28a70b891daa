// The import's first pass and its choice: what each device of a capture
// is, and which of them the record is of.
#include <cstdio>

#include "protocol/device_map.h"
#include "tools/capture/capture_import.h"
#include "tools/capture/capture_requests.h"

namespace zk::capture {
namespace {

// The mask keeps the value to 16 bits, so the text is four digits and its end, well inside the 8
// bytes.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}
std::string ourIds() { return hex4(kVendorId) + ":" + hex4(kProductId); }

// ---- The first pass.

// The vendor and product of a device descriptor's answer.
std::pair<std::uint16_t, std::uint16_t> idsOf(std::span<const std::uint8_t> descriptor) {
  // Both words are little-endian. Byte 11 is the last one read, so a caller has to check that the
  // answer holds at least 12 bytes.
  return {static_cast<std::uint16_t>(descriptor[8] | (descriptor[9] << 8)),
          static_cast<std::uint16_t>(descriptor[10] | (descriptor[11] << 8))};
}

// Every device's descriptors and feature transfers.
class Survey {
 public:
  explicit Survey(std::string& error) : error_(error) {}

  bool read(const CaptureFile& capture) {
    for (const Packet& packet : capture.packets) {
      // Skipped before decoding, because decodeUsbPacket fails on a link type that it does not
      // know and one such packet would end the whole import.
      if (!isUsbLink(packet.linkType)) continue;
      bool cut = false;
      auto usb = decodeUsbPacket(packet, cut, error_);
      if (!usb) return false;
      const std::uint32_t device = key(usb->bus, usb->address);
      // The entry is made before the transfer type is looked at, so a device with interrupt
      // traffic alone is still listed by noDevice and can still be chosen by its address.
      Seen& seen = devices_[device];
      // A data stage neither starts nor ends a transfer. Taken as a completion, it would use up
      // the pending setup before the real end came.
      if (usb->transfer != Transfer::Control || usb->dataStage) continue;
      if (usb->stage == UsbPacket::Stage::Submit) {
        submitted(seen, {device, usb->id}, *usb);
      } else if (!completed(seen, {device, usb->id}, packet, *usb)) {
        return false;
      }
    }
    return true;
  }

  Devices& devices() { return devices_; }

 private:
  void submitted(Seen& seen, const TransferId& id, const UsbPacket& usb) {
    if (!usb.hasSetup) return;
    if (isFeatureTransfer(usb.setup)) ++seen.featureTransfers;
    // A later submission with the same ID replaces the earlier setup, so a completion is matched
    // with the latest request.
    pending_[id] = usb.setup;
  }

  bool completed(Seen& seen, const TransferId& id, const Packet& packet, const UsbPacket& usb) {
    const auto p = pending_.find(id);
    if (p == pending_.end()) {
      // A device descriptor without its request: as a capture that starts
      // may note each device's (USBPcap does).
      if (usb.ok && usb.endpoint & 0x80 && usb.data.size() == 18 && usb.data[0] == 18 &&
          usb.data[1] == kDeviceDescriptor)
        seen.ids = idsOf(usb.data);
      return true;
    }
    // This refers into pending_, so the entry may be erased only after the last use of the setup.
    const Setup& s = p->second;
    // The lengths and IDs of the feature transfers that the record holds:
    // those that ended in the capture.
    if (isFeatureTransfer(s)) seen.numbered = seen.numbered || s[2] != 0;
    // An answer cut by a short wLength still counts if it reaches the IDs: 12 bytes will do, while
    // a first reading of 8 bytes leaves the IDs unset.
    if (usb.ok && s[0] == 0x80 && s[1] == kGetDescriptor && s[3] == kDeviceDescriptor &&
        usb.data.size() >= 12 && usb.data[1] == kDeviceDescriptor)
      seen.ids = idsOf(usb.data);
    if (usb.ok && s[0] == 0x81 && s[1] == kGetDescriptor && s[3] == kReportDescriptor) {
      if (usb.data.size() > record::kMaxReportBytes) {
        error_ = overRecordBound(packet.number, "a report descriptor", usb.data.size());
        return false;
      }
      seen.reportDescriptor.assign(usb.data.begin(), usb.data.end());
    }
    pending_.erase(p);
    return true;
  }

  std::string& error_;
  Devices devices_;
  // The device is part of the key, so equal transfer IDs on two devices do not mix.
  std::map<TransferId, Setup> pending_;  // submitted, not yet ended
};

// ---- The choice.

std::string noDevice(const Devices& devices, std::size_t packets) {
  std::string list;
  for (const auto& [device, seen] : devices) {
    // Appended, not a blank inserted before the name: g++ 12 at -O3 warns
    // falsely (-Wrestrict) of that.
    list.append(" ").append(deviceName(device));
    if (seen.ids) list += " (" + hex4(seen.ids->first) + ":" + hex4(seen.ids->second) + ")";
  }
  return "no packet of the device " + ourIds() + " among the " + std::to_string(packets) +
         " packets (devices:" + (list.empty() ? std::string(" none") : list) + ")";
}

std::string severalDevices(const std::vector<std::uint32_t>& candidates) {
  std::string list;
  for (const std::uint32_t device : candidates) list.append(" ").append(deviceName(device));
  return "several devices may be the " + ourIds() + ":" + list +
         "; choose one with --device=BUS.ADDRESS";
}

}  // namespace

std::optional<Devices> surveyDevices(const CaptureFile& capture, std::string& error) {
  Survey survey(error);
  if (!survey.read(capture)) return std::nullopt;
  return std::move(survey.devices());
}

std::optional<std::uint32_t> chooseDevice(const Devices& devices, const ImportOptions& options,
                                          std::size_t packets, ImportSummary& summary,
                                          std::string& error) {
  std::optional<std::uint32_t> chosen;
  // A device named by the user needs only one packet in the capture; its IDs are not compared with
  // ours.
  if (options.device) {
    chosen = key(options.device->first, options.device->second);
    if (devices.count(*chosen) == 0) {
      error = "no packet of device " + deviceName(*chosen) + " among the " +
              std::to_string(packets) + " packets";
      return std::nullopt;
    }
  } else {
    std::vector<std::uint32_t> byDescriptor;
    std::vector<std::uint32_t> byReports;
    for (const auto& [device, seen] : devices) {
      if (seen.ids && seen.ids->first == kVendorId && seen.ids->second == kProductId)
        byDescriptor.push_back(device);
      // Feature transfers count only where no IDs were seen: a device known to be another product
      // is no candidate.
      if (!seen.ids && seen.featureTransfers > 0) byReports.push_back(device);
    }
    // A matching descriptor outranks reports: with one device by descriptor and two by reports,
    // the choice is the first and not an error.
    const auto& candidates = byDescriptor.empty() ? byReports : byDescriptor;
    if (candidates.size() > 1) {
      error = severalDevices(candidates);
      return std::nullopt;
    }
    if (candidates.empty()) {
      error = noDevice(devices, packets);
      return std::nullopt;
    }
    chosen = candidates[0];
    summary.byDescriptor = !byDescriptor.empty();
  }
  // The key holds the bus in its upper 16 bits and the address in the lower: 0x00010005 is bus 1,
  // address 5.
  summary.bus = static_cast<std::uint16_t>(*chosen >> 16);
  summary.address = static_cast<std::uint16_t>(*chosen & 0xFFFF);
  return chosen;
}

}  // namespace zk::capture
