// A USB capture as a record of a device session, and a record as a capture
// (docs/record-format.md, "USB captures"). The import takes the HID feature
// transfers of one device (SET_REPORT and GET_REPORT of a feature report),
// its input reports and its arrival, removal and opening, with their times;
// everything else is skipped and counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_record.h"
#include "tools/capture/capture_file.h"

namespace zk::capture {

struct ImportOptions {
  std::string source;  // the capture's file name, for the header
  // The device as BUS.ADDRESS; without it, the one device of the vendor and
  // product that the capture holds.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> device;
  bool keepSerial = false;  // else the serial number's answer is masked, as a recorder does
  std::string imageSha256;  // the header's; unknown (zeros) when empty
  std::string version;      // the importer's, for the header
};

struct ImportSummary {
  std::uint64_t packets = 0;
  std::uint64_t taken = 0;         // of the device's feature transfers and input reports
  std::uint64_t deviceOther = 0;   // the device's other requests and transfers
  std::uint64_t otherDevices = 0;  // packets of other devices, or of no USB link type
  std::uint64_t unfinished = 0;    // a half of a transfer whose other half is not in the capture
  std::uint16_t bus = 0;
  std::uint16_t address = 0;
  bool byDescriptor = false;  // found by its device descriptor, else by its reports
  FileFormat format = FileFormat::Pcap;
  std::uint32_t linkType = 0;
};

// None, with one line in `error`, for a capture without the device, with
// a packet of it cut short, or with several such devices and no choice.
std::optional<record::Record> importCapture(const CaptureFile& capture,
                                            const ImportOptions& options, ImportSummary& summary,
                                            std::string& error);

// The comment lines that say where an imported record came from, each with
// its line break.
std::string importComment(const ImportOptions& options, const ImportSummary& summary);

// The record as a capture of `linkType` (USBPcap or usbmon's two): each
// attachment a device on bus 1, at address 2, 3, ...; its arrival as the
// reading of its descriptors, its opening as the interrupt IN transfer's
// first submission (and the report descriptor's reading when the record
// has it), its removal as that transfer's end with the device gone. Times
// count from 2026-01-01 00:00 UTC; none, with the event in `error`, for a
// record whose times run past kMaxExportUs.
std::optional<std::vector<std::uint8_t>> exportCapture(const record::Record& record,
                                                       FileFormat format, std::uint32_t linkType,
                                                       std::string& error);

inline constexpr std::int64_t kExportEpochUs = 1'767'225'600'000'000;
// 50 years: pcap's seconds, 32 bits from 1970, hold them from 2026.
inline constexpr std::int64_t kMaxExportUs = 50ll * 365 * 86'400 * 1'000'000;

}  // namespace zk::capture
