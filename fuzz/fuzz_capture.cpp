// libFuzzer target of the USB capture reader (tools/capture/): captures
// come from users, and the importer reads every byte of them. Each input is
// read as a pcap or pcapng file and imported; an import must be a record
// that the record reader takes back (numbered, in time order, each line
// sound), and one of a single attachment must come back the same through
// an export and a second import. A broken rule traps, after saying which.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "hid/hid_record.h"
#include "tools/capture/capture_file.h"
#include "tools/capture/capture_record.h"

namespace {

using zk::record::Event;
using zk::record::Kind;

[[noreturn]] void broken(const std::string& rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule.c_str());
  __builtin_trap();
}

// The rules of an import of one device, compared after an export and a
// second import: the same events (times from the first), but for what a
// capture does not hold: the interface's path and a failure's text.
void expectSame(const zk::record::Record& first, const zk::record::Record& again) {
  if (first.events.size() != again.events.size())
    broken("the export of an import holds " + std::to_string(again.events.size()) +
           " events, not " + std::to_string(first.events.size()));
  const std::int64_t origin = first.events.empty() ? 0 : first.events.front().timeUs;
  for (std::size_t i = 0; i < first.events.size(); ++i) {
    const Event& a = first.events[i];
    const Event& b = again.events[i];
    const std::string at = "event " + std::to_string(i + 1) + ": ";
    if (a.kind != b.kind || a.device != b.device) broken(at + "another kind or attachment");
    if (b.timeUs != a.timeUs - origin) broken(at + "another time");
    if (a.bytes != b.bytes) broken(at + "other bytes");
    if (a.ok != b.ok || a.durationUs != b.durationUs) broken(at + "another result or duration");
    if (a.descriptor != b.descriptor || a.featureLength != b.featureLength)
      broken(at + "another opening");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto capture = zk::capture::parseCaptureFile(std::span(data, size), error);
  if (!capture) {
    if (error.empty()) broken("a refusal without a reason");
    return 0;
  }
  zk::capture::ImportOptions options;
  options.source = "fuzz.pcapng";
  options.version = "1";
  zk::capture::ImportSummary summary;
  const auto record = zk::capture::importCapture(*capture, options, summary, error);
  if (!record) {
    if (error.empty()) broken("a refusal without a reason");
    return 0;
  }
  if (summary.taken + summary.deviceOther + summary.otherDevices > summary.packets)
    broken("more packets counted than read");

  // The record reads back.
  std::string text = zk::record::formatHeader(record->header);
  bool numbered = false;
  int attachments = 0;
  for (const Event& event : record->events) {
    text += zk::record::formatEvent(event) + "\n";
    if (event.kind == Kind::Arrive) ++attachments;
    // An input report counts too: a device judged to number its reports
    // (by a feature transfer the record may not hold) keeps each input
    // report's first byte as its ID.
    if ((event.kind == Kind::Set || event.kind == Kind::Get || event.kind == Kind::Input) &&
        !event.bytes.empty() && event.bytes[0] != 0)
      numbered = true;
  }
  const auto back = zk::record::parseRecord(text, error);
  if (!back) broken("the import is no record: " + error);

  // Round again, where a capture can say it all: one attachment, reports
  // without IDs.
  if (attachments != 1 || numbered) return 0;
  for (const std::uint32_t link :
       {zk::capture::kLinkUsbPcap, zk::capture::kLinkLinuxUsb, zk::capture::kLinkLinuxUsbMmapped}) {
    const auto exported =
        zk::capture::exportCapture(*record, zk::capture::FileFormat::Pcapng, link, error);
    if (!exported) return 0;  // times past what a capture holds
    const auto again = zk::capture::parseCaptureFile(*exported, error);
    if (!again) broken("an export that does not read: " + error);
    zk::capture::ImportSummary second;
    const auto reimported = zk::capture::importCapture(*again, options, second, error);
    if (!reimported) broken("an export that does not import: " + error);
    expectSame(*record, *reimported);
  }
  return 0;
}
