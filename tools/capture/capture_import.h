// The import's rules, in the order importCapture (capture_record.cpp) takes
// them: a first pass that learns what each device of the capture is, the
// choice of the device, and a second pass that reads the chosen device's
// packets as the record's events. Inside the capture library only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hid/hid_record.h"
#include "tools/capture/capture_file.h"
#include "tools/capture/capture_record.h"

namespace zk::capture {

// A device by its bus and address, and its name as Wireshark shows it.
inline std::uint32_t key(std::uint16_t bus, std::uint16_t address) {
  return (std::uint32_t{bus} << 16) | address;
}
inline std::string deviceName(std::uint32_t device) {
  return std::to_string(device >> 16) + "." + std::to_string(device & 0xFFFF);
}

// A transfer by its device and its URB's or IRP's ID.
using TransferId = std::pair<std::uint32_t, std::uint64_t>;

// A report, or a report descriptor, of packet `packet` that a record
// cannot hold.
std::string overRecordBound(std::uint64_t packet, const char* what, std::size_t size);

// USBPcap's and usbmon's two: the link types an import reads.
bool isUsbLink(std::uint32_t linkType);

// What the first pass learns of a device.
struct Seen {
  std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;  // by its device descriptor
  std::uint64_t featureTransfers = 0;
  bool numbered = false;  // a feature report with an ID other than 0
  std::vector<std::uint8_t> reportDescriptor;
};
// Every device that a packet of the capture names, by bus and address.
using Devices = std::map<std::uint32_t, Seen>;

// None, with why in `error`, for a packet that does not decode or a report
// descriptor longer than a record holds.
std::optional<Devices> surveyDevices(const CaptureFile& capture, std::string& error);

// The device: the one given, else the one of the vendor and product, else
// the one device that made feature transfers and has another's descriptor
// nowhere in the capture. Sets the summary's bus, address and byDescriptor;
// none, with why in `error`, when no device or several may be it.
std::optional<std::uint32_t> chooseDevice(const Devices& devices, const ImportOptions& options,
                                          std::size_t packets, ImportSummary& summary,
                                          std::string& error);

// An event and the packet that places it: a transfer's submission.
struct Timed {
  std::uint64_t packet;
  record::Event event;
};

// The chosen device's events, unnumbered, their times from the capture's
// first packet; the summary counts what was taken and skipped. None, with
// why in `error`, for a packet of the device cut short or a report longer
// than a record holds.
std::optional<std::vector<Timed>> deviceEvents(const CaptureFile& capture, std::uint32_t chosen,
                                               const Seen& device, ImportSummary& summary,
                                               std::string& error);

}  // namespace zk::capture
