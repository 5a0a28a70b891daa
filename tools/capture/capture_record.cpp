#include "tools/capture/capture_record.h"

#include <algorithm>
#include <map>

#include "protocol/device_map.h"
#include "tools/capture/capture_import.h"

namespace zk::capture {
namespace {

using record::Event;
using record::Kind;

// In the capture's order (a transfer where it was submitted), its times
// never going back: a clock set back, or interfaces merged, keep the
// order the packets came in.
void inCaptureOrder(std::vector<Timed>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.packet < b.packet; });
  for (std::size_t i = 1; i < events.size(); ++i)
    events[i].event.timeUs = std::max(events[i].event.timeUs, events[i - 1].event.timeUs);
}

// An opening's feature length: the longest feature report of its
// attachment, report ID included, as the record holds them.
void setFeatureLengths(std::vector<Timed>& events) {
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
}

// The header says the importer, the image when given, and the capture by
// its link type and file name; the summary takes the link type.
record::Header importHeader(const CaptureFile& capture, const ImportOptions& options,
                            ImportSummary& summary) {
  record::Header header;
  header.program = "zk19-capture";
  header.version = options.version.empty() ? "unknown" : options.version;
  header.imageSha256 = options.imageSha256.empty() ? std::string(64, '0') : options.imageSha256;
  for (const Packet& packet : capture.packets) {
    if (isUsbLink(packet.linkType)) {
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
  return header;
}

// The events numbered, the serial number's answer masked as a recorder
// masks it unless it is kept.
void addEvents(std::vector<Timed>& events, bool keepSerial, record::Record& record) {
  record::AnswerMasker masker(kSerialAnswerMask);
  for (Timed& timed : events) {
    Event& event = timed.event;
    event.number = record.events.size() + 1;
    if (!keepSerial) masker.pass(event);
    record.events.push_back(std::move(event));
  }
}

}  // namespace

std::optional<record::Record> importCapture(const CaptureFile& capture,
                                            const ImportOptions& options, ImportSummary& summary,
                                            std::string& error) {
  summary = ImportSummary{};
  summary.format = capture.format;
  summary.packets = capture.packets.size();
  const auto devices = surveyDevices(capture, error);
  if (!devices) return std::nullopt;
  const auto chosen = chooseDevice(*devices, options, capture.packets.size(), summary, error);
  if (!chosen) return std::nullopt;
  auto events = deviceEvents(capture, *chosen, devices->at(*chosen), summary, error);
  if (!events) return std::nullopt;
  inCaptureOrder(*events);
  setFeatureLengths(*events);
  record::Record record;
  record.header = importHeader(capture, options, summary);
  addEvents(*events, options.keepSerial, record);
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
