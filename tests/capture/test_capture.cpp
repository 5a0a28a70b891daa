// USB captures to records and back: every kept record through each link
// type and file format, the refusals of cut captures, the device found
// among others, the older USBPcap stages, byte order and time resolution.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hid/hid_record.h"
#include "kept_records.h"
#include "tools/capture/capture_file.h"
#include "tools/capture/capture_record.h"

namespace zk::capture {
namespace {

using record::Event;
using record::Kind;
using record::Record;
using test::recordNamesIn;

constexpr std::uint32_t kLinks[] = {kLinkUsbPcap, kLinkLinuxUsb, kLinkLinuxUsbMmapped};
constexpr FileFormat kFormats[] = {FileFormat::Pcap, FileFormat::Pcapng};

std::string where(std::uint32_t link, FileFormat format) {
  return linkTypeName(link) + (format == FileFormat::Pcap ? " in pcap" : " in pcapng");
}

std::vector<std::uint8_t> exported(const Record& record, FileFormat format, std::uint32_t link) {
  std::string error;
  auto capture = exportCapture(record, format, link, error);
  EXPECT_TRUE(capture) << error;
  return capture ? *capture : std::vector<std::uint8_t>{};
}

Record keptRecord(const std::string& name) {
  std::string error;
  auto record = record::readRecord(std::string(ZK_RECORDS_DIR) + "/" + name, error);
  EXPECT_TRUE(record) << error;
  return record ? *record : Record{};
}

std::optional<Record> import(std::span<const std::uint8_t> bytes, std::string& error,
                             ImportSummary* summary = nullptr, ImportOptions options = {}) {
  auto capture = parseCaptureFile(bytes, error);
  if (!capture) return std::nullopt;
  ImportSummary local;
  if (options.source.empty()) options.source = "session.pcapng";
  return importCapture(*capture, options, summary ? *summary : local, error);
}

Record importWhole(std::span<const std::uint8_t> bytes, ImportSummary* summary = nullptr,
                   ImportOptions options = {}) {
  std::string error;
  auto record = import(bytes, error, summary, std::move(options));
  EXPECT_TRUE(record) << error;
  return record ? *record : Record{};
}

// What an import gives back of `original`: its events, times counted from
// the first (in both: the capture may start with another device's); a failed read's buffer is not
// in a capture (its report ID and zeros), and a failure's word is the link type's stall.
void expectSameEvents(const Record& original, const Record& back, std::uint32_t link,
                      const std::string& context) {
  ASSERT_EQ(back.events.size(), original.events.size()) << context;
  const std::int64_t origin = original.events.empty() ? 0 : original.events.front().timeUs;
  const std::int64_t backOrigin = back.events.empty() ? 0 : back.events.front().timeUs;
  for (std::size_t i = 0; i < original.events.size(); ++i) {
    const Event& a = original.events[i];
    const Event& b = back.events[i];
    const std::string at = context + ", event " + std::to_string(i + 1);
    ASSERT_EQ(b.number, i + 1) << at;
    ASSERT_EQ(b.kind, a.kind) << at;
    ASSERT_EQ(b.device, a.device) << at;
    ASSERT_EQ(b.timeUs - backOrigin, a.timeUs - origin) << at;
    switch (a.kind) {
      case Kind::Arrive:
        EXPECT_EQ(b.vendorId, a.vendorId) << at;
        EXPECT_EQ(b.productId, a.productId) << at;
        EXPECT_EQ(b.path, "usb:1." + std::to_string(a.device + 1)) << at;
        break;
      case Kind::Open:
        EXPECT_EQ(b.featureLength, a.featureLength) << at;
        EXPECT_EQ(b.inputLength, -1) << at;
        EXPECT_EQ(b.descriptor, a.descriptor) << at;
        break;
      case Kind::Remove: break;
      case Kind::Set:
      case Kind::Get:
        ASSERT_EQ(b.ok, a.ok) << at;
        ASSERT_EQ(b.durationUs, a.durationUs) << at;
        if (a.ok || a.kind == Kind::Set) {
          ASSERT_EQ(record::hex(b.bytes), record::hex(a.bytes)) << at;
        } else {
          std::vector<std::uint8_t> buffer(a.bytes.size(), 0);
          buffer[0] = a.bytes[0];
          ASSERT_EQ(record::hex(b.bytes), record::hex(buffer)) << at;
        }
        if (!a.ok) {
          EXPECT_EQ(b.error, link == kLinkUsbPcap ? "USBD_STATUS_STALL_PID" : "EPIPE") << at;
        }
        break;
      case Kind::Input: ASSERT_EQ(record::hex(b.bytes), record::hex(a.bytes)) << at; break;
    }
  }
}

TEST(CaptureRoundTrip, EveryKeptRecordComesBackFromEachLinkTypeAndFormat) {
  for (const std::string& name : recordNamesIn(ZK_RECORDS_DIR)) {
    const Record original = keptRecord(name);
    for (const std::uint32_t link : kLinks) {
      for (const FileFormat format : kFormats) {
        const std::string context = name + " as " + where(link, format);
        const std::vector<std::uint8_t> capture = exported(original, format, link);
        ImportSummary summary;
        const Record back = importWhole(capture, &summary);
        expectSameEvents(original, back, link, context);
        EXPECT_EQ(back.events.front().timeUs, 0) << context;  // from the capture's first packet
        EXPECT_EQ(summary.otherDevices, 0u) << context;
        EXPECT_EQ(summary.unfinished, 0u) << context;
        EXPECT_TRUE(summary.byDescriptor) << context;
        // The header says it was imported, and from what.
        EXPECT_EQ(back.header.program, "zk19-capture") << context;
        EXPECT_EQ(back.header.backend, std::string("capture:") +
                                           (link == kLinkUsbPcap    ? "usbpcap"
                                            : link == kLinkLinuxUsb ? "usbmon"
                                                                    : "usbmon-mmapped") +
                                           ":session.pcapng")
            << context;
        EXPECT_EQ(back.header.system, link == kLinkUsbPcap ? "windows" : "linux") << context;
        // And it reads back as a record.
        std::string text = record::formatHeader(back.header);
        for (const Event& event : back.events) text += record::formatEvent(event) + "\n";
        std::string error;
        EXPECT_TRUE(record::parseRecord(text, error)) << context << ": " << error;
      }
    }
  }
}

TEST(CaptureExport, RefusesTimesPastWhatACaptureHolds) {
  Record record = keptRecord("busy.rec");
  record.events.back().durationUs = 10;  // its end counts
  record.events.back().timeUs = kMaxExportUs - 10;
  std::string error;
  EXPECT_TRUE(exportCapture(record, FileFormat::Pcap, kLinkLinuxUsb, error)) << error;
  record.events.back().timeUs += 1;
  EXPECT_FALSE(exportCapture(record, FileFormat::Pcap, kLinkLinuxUsb, error));
  const Event& last = record.events.back();
  EXPECT_EQ(error, "event " + std::to_string(last.number) + " (line " + std::to_string(last.line) +
                       "): its time runs past the 50 years a capture holds here");
}

// The offsets at which each packet's bytes start in a capture file.
std::vector<std::size_t> packetOffsets(const std::vector<std::uint8_t>& file) {
  std::string error;
  auto capture = parseCaptureFile(file, error);
  EXPECT_TRUE(capture) << error;
  std::vector<std::size_t> offsets;
  for (const Packet& packet : capture->packets)
    offsets.push_back(static_cast<std::size_t>(packet.data.data() - file.data()));
  return offsets;
}

TEST(CaptureImport, RefusesACutCaptureNamingThePacket) {
  const Record original = keptRecord("busy.rec");
  for (const std::uint32_t link : kLinks) {
    for (const FileFormat format : kFormats) {
      const std::vector<std::uint8_t> whole = exported(original, format, link);
      const std::vector<std::size_t> offsets = packetOffsets(whole);
      // Inside a packet's data, inside its record header or block header,
      // and a packet's header alone at the end.
      struct Cut {
        std::size_t packet;   // 1, 2, ...
        std::ptrdiff_t from;  // from the packet's data
      };
      for (const Cut cut : {Cut{7, 5}, Cut{20, -3}, Cut{offsets.size(), 1}, Cut{1, 0}}) {
        const std::string context = where(link, format) + ", cut at " + std::to_string(cut.from) +
                                    " of packet " + std::to_string(cut.packet);
        const std::vector<std::uint8_t> cutShort(
            whole.begin(),
            whole.begin() + static_cast<std::ptrdiff_t>(offsets[cut.packet - 1]) + cut.from);
        std::string error;
        EXPECT_FALSE(import(cutShort, error)) << context;
        EXPECT_EQ(error.rfind("packet " + std::to_string(cut.packet) + " is cut short", 0), 0u)
            << context << ": " << error;
      }
    }
  }
}

// A capture's packets merged by time with another's, as a capture of two
// devices.
std::vector<std::uint8_t> merged(const std::vector<std::uint8_t>& a,
                                 const std::vector<std::uint8_t>& b, std::uint32_t link,
                                 FileFormat format, std::size_t skipOfA = 0) {
  std::string error;
  auto first = parseCaptureFile(a, error);
  auto second = parseCaptureFile(b, error);
  std::vector<OutPacket> packets;
  for (const auto* capture : {&*first, &*second}) {
    for (const Packet& packet : capture->packets) {
      if (capture == &*first && packet.number <= skipOfA) continue;
      packets.push_back(OutPacket{packet.timeUs, {packet.data.begin(), packet.data.end()}});
    }
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const OutPacket& x, const OutPacket& y) { return x.timeUs < y.timeUs; });
  return writeCaptureFile(format, link, packets);
}

// The record with its attachment moved (to another bus address) and, when
// given, another device's vendor and product.
Record moved(Record record, int device, std::uint16_t vendor = 0, std::uint16_t product = 0) {
  for (Event& event : record.events) {
    event.device = device;
    if (event.kind == Kind::Arrive && vendor != 0) {
      event.vendorId = vendor;
      event.productId = product;
    }
  }
  return record;
}

TEST(CaptureImport, TakesTheDeviceAmongOthersAndCountsTheRest) {
  const Record ours = keptRecord("input-report.rec");
  const Record mouse = moved(keptRecord("corrupt-echoes.rec"), 5, 0x046d, 0xc077);
  for (const std::uint32_t link : kLinks) {
    const std::string context = where(link, FileFormat::Pcapng);
    const auto alone = exported(ours, FileFormat::Pcapng, link);
    const auto other = exported(mouse, FileFormat::Pcapng, link);
    ImportSummary summary;
    const Record back = importWhole(merged(alone, other, link, FileFormat::Pcapng), &summary);
    expectSameEvents(ours, back, link, context);
    EXPECT_EQ(summary.otherDevices, packetOffsets(other).size()) << context;
    EXPECT_EQ(summary.taken + summary.deviceOther, packetOffsets(alone).size()) << context;

    // Without the device: refused, naming what it holds.
    std::string error;
    EXPECT_FALSE(import(other, error)) << context;
    EXPECT_EQ(error, "no packet of the device ff4d:f522 among the " +
                         std::to_string(packetOffsets(other).size()) +
                         " packets (devices: 1.6 (046d:c077))")
        << context;

    // Two of them: refused unless one is chosen.
    const auto twin = exported(moved(ours, 2), FileFormat::Pcapng, link);
    const auto both = merged(alone, twin, link, FileFormat::Pcapng);
    EXPECT_FALSE(import(both, error)) << context;
    EXPECT_EQ(error,
              "several devices may be the ff4d:f522: 1.2 1.3; choose one with "
              "--device=BUS.ADDRESS")
        << context;
    ImportOptions choice;
    choice.device = std::pair<std::uint16_t, std::uint16_t>{1, 3};
    const Record second = importWhole(both, nullptr, choice);
    ASSERT_FALSE(second.events.empty()) << context;
    EXPECT_EQ(second.events[0].path, "usb:1.3") << context;
    choice.device = std::pair<std::uint16_t, std::uint16_t>{9, 9};
    EXPECT_FALSE(import(both, error, nullptr, choice)) << context;
    EXPECT_EQ(error, "no packet of device 9.9 among the " +
                         std::to_string(packetOffsets(both).size()) + " packets")
        << context;

    // Its device descriptor's answer alone, the request left out (as a
    // capture that notes each device's when it starts): known by it.
    std::string error2;
    const auto mixed = merged(alone, other, link, FileFormat::Pcapng);  // the packets' bytes
    auto parsed = parseCaptureFile(mixed, error2);
    ASSERT_TRUE(parsed) << error2;
    std::vector<OutPacket> withoutRequest;
    for (const Packet& packet : parsed->packets) {
      bool cut = false;
      const auto usb = decodeUsbPacket(packet, cut, error2);
      ASSERT_TRUE(usb) << error2;
      if (usb->hasSetup && usb->setup[1] == 0x06 && usb->setup[3] == 1) continue;
      withoutRequest.push_back(OutPacket{packet.timeUs, {packet.data.begin(), packet.data.end()}});
    }
    importWhole(writeCaptureFile(FileFormat::Pcapng, link, withoutRequest), &summary);
    EXPECT_TRUE(summary.byDescriptor) << context;

    // Taken after the device's enumeration, beside the mouse's: known by
    // its feature reports.
    const auto late = merged(alone, other, link, FileFormat::Pcapng, 4);
    const Record found = importWhole(late, &summary);
    EXPECT_FALSE(summary.byDescriptor) << context;
    ASSERT_EQ(found.events.size(), ours.events.size()) << context;
    EXPECT_EQ(record::hex(found.events[2].bytes), record::hex(ours.events[2].bytes)) << context;
  }
}

TEST(CaptureImport, RefusesADevicePacketThatTheSnapshotLengthCut) {
  // A send's submission, an answer's completion and an input report's.
  struct Case {
    std::string name;
    std::function<bool(const UsbPacket&)> is;
  };
  const std::vector<Case> cases = {
      {"a send", [](const UsbPacket& p) { return p.hasSetup && p.setup[1] == 0x09; }},
      {"an answer",
       [](const UsbPacket& p) {
         return p.stage == UsbPacket::Stage::Complete && p.transfer == Transfer::Control &&
                p.data.size() == 24;
       }},
      {"an input report",
       [](const UsbPacket& p) { return p.transfer == Transfer::Interrupt && !p.data.empty(); }},
  };
  for (const std::uint32_t link : kLinks) {
    const auto whole = exported(keptRecord("input-report.rec"), FileFormat::Pcap, link);
    std::string error;
    auto capture = parseCaptureFile(whole, error);
    ASSERT_TRUE(capture);
    for (const Case& c : cases) {
      std::vector<OutPacket> packets;
      std::uint64_t cutOne = 0;
      std::size_t holds = 0;
      std::size_t length = 0;
      for (const Packet& packet : capture->packets) {
        OutPacket out{packet.timeUs, {packet.data.begin(), packet.data.end()}};
        bool cut = false;
        const auto usb = decodeUsbPacket(packet, cut, error);
        ASSERT_TRUE(usb) << error;
        if (cutOne == 0 && c.is(*usb)) {
          cutOne = packet.number;
          length = usb->data.size();
          holds = length - 5;
          out.data.erase(out.data.end() - 5, out.data.end());
        }
        packets.push_back(out);
      }
      ASSERT_NE(cutOne, 0u) << c.name;
      EXPECT_FALSE(import(writeCaptureFile(FileFormat::Pcap, link, packets), error));
      EXPECT_EQ(error, "packet " + std::to_string(cutOne) +
                           " of the device is cut short: it holds " + std::to_string(holds) +
                           " of " + std::to_string(length) + " bytes (the capture cut it)")
          << linkTypeName(link) << ", " << c.name;
    }
  }
}

// A record holds what the transfers held: a send that usbmon captured
// only in part, or longer than a record holds, is refused, an answer longer
// than the read asked for is cut to it, and a transfer that never ended
// leaves the opening's length alone.
TEST(CaptureImport, TakesOnlyWhatTheTransfersHeld) {
  using Setup = std::array<std::uint8_t, 8>;
  const Setup setReport = {0x21, 0x09, 0, 3, 0, 0, 24, 0};
  const Setup getReport = {0xa1, 0x01, 0, 3, 0, 0, 24, 0};
  const Setup bigSet = {0x21, 0x09, 0, 3, 0, 0, 0xe8, 0x03};  // 1000 bytes
  const auto control = [](std::uint64_t id, bool submit, const Setup& setup,
                          const std::vector<std::uint8_t>& data, std::uint32_t length,
                          std::int64_t timeUs) {
    UsbPacket p;
    p.stage = submit ? UsbPacket::Stage::Submit : UsbPacket::Stage::Complete;
    p.id = id;
    p.bus = 1;
    p.address = 2;
    p.transfer = Transfer::Control;
    p.endpoint = setup[0] & 0x80;
    p.hasSetup = submit;
    p.setup = setup;
    p.data = data;
    p.dataLength = length;
    return OutPacket{timeUs, encodeUsbPacket(kLinkLinuxUsb, p, timeUs)};
  };
  const std::vector<std::uint8_t> sent(24, 0x11);
  std::vector<std::uint8_t> answer(30, 0x22);
  std::string error;
  EXPECT_FALSE(import(
      writeCaptureFile(FileFormat::Pcap, kLinkLinuxUsb,
                       {control(1, true, setReport, {sent.begin(), sent.begin() + 10}, 24, 10)}),
      error));
  EXPECT_EQ(error,
            "packet 1 of the device is cut short: it holds 10 of 24 bytes (the capture cut it)");
  // A report longer than a record's line holds.
  const Setup hugeSet = {0x21, 0x09, 0, 3, 0, 0, 0x88, 0x13};  // 5000 bytes
  const std::vector<std::uint8_t> huge(5000, 0x44);
  EXPECT_FALSE(import(writeCaptureFile(FileFormat::Pcap, kLinkLinuxUsb,
                                       {control(1, true, hugeSet, huge, 5000, 10),
                                        control(1, false, hugeSet, {}, 5000, 11)}),
                      error));
  EXPECT_EQ(error, "packet 1: a report of 5001 bytes, more than a record holds (4096)");

  ImportSummary summary;
  const Record back = importWhole(
      writeCaptureFile(
          FileFormat::Pcap, kLinkLinuxUsb,
          {control(1, true, bigSet, std::vector<std::uint8_t>(1000, 0x33), 1000, 10),
           control(2, true, getReport, {}, 24, 20), control(2, false, getReport, answer, 30, 25)}),
      &summary);
  ASSERT_EQ(back.events.size(), 3u);  // arrive, open, get
  EXPECT_EQ(back.events[1].featureLength, 25);
  std::string asked = "00";
  for (int i = 0; i < 24; ++i) asked += "22";
  EXPECT_EQ(record::hex(back.events[2].bytes), asked);
  EXPECT_EQ(summary.unfinished, 1u);
}

// A clock set back in the middle (or interfaces merged out of step): the
// events keep the capture's order, their times never going back.
TEST(CaptureImport, KeepsTheCapturesOrderWhenItsClockGoesBack) {
  const Record original = keptRecord("busy.rec");
  for (const std::uint32_t link : kLinks) {
    const auto whole = exported(original, FileFormat::Pcap, link);
    std::string error;
    auto capture = parseCaptureFile(whole, error);
    ASSERT_TRUE(capture);
    std::vector<OutPacket> packets;
    for (const Packet& packet : capture->packets) {
      // From the fourth transfer's submission on, a second earlier.
      const std::int64_t back = packet.number >= 12 ? 1'000'000 : 0;
      packets.push_back(OutPacket{packet.timeUs - back, {packet.data.begin(), packet.data.end()}});
    }
    const Record back = importWhole(writeCaptureFile(FileFormat::Pcap, link, packets));
    ASSERT_EQ(back.events.size(), original.events.size()) << linkTypeName(link);
    for (std::size_t i = 0; i < back.events.size(); ++i) {
      EXPECT_EQ(back.events[i].kind, original.events[i].kind) << linkTypeName(link) << " " << i;
      EXPECT_EQ(record::hex(back.events[i].bytes), record::hex(original.events[i].bytes));
      if (i > 0) {
        EXPECT_GE(back.events[i].timeUs, back.events[i - 1].timeUs);
      }
    }
  }
}

// USBPcap before 1.5 wrote a control transfer's data in a stage of its own.
TEST(CaptureImport, ReadsUsbPcapsOlderControlStages) {
  const auto packet = [](std::uint64_t irp, bool completion, std::uint8_t stage,
                         std::vector<std::uint8_t> payload, std::uint8_t endpoint) {
    std::vector<std::uint8_t> p = {28, 0};
    for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(irp >> (8 * i)));
    p.insert(p.end(),
             {0, 0, 0, 0, 0x1b, 0, static_cast<std::uint8_t>(completion), 1, 0, 2, 0, endpoint, 2});
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    p.push_back(stage);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  std::vector<std::uint8_t> sent(24, 0);
  sent[23] = 0x47;
  std::vector<std::uint8_t> answer(24, 0);
  answer[0] = 1;
  const std::vector<std::uint8_t> setReport = {0x21, 0x09, 0, 3, 0, 0, 24, 0};
  const std::vector<std::uint8_t> getReport = {0xa1, 0x01, 0, 3, 0, 0, 24, 0};
  // And a read of numbered report 5 that asks for no bytes: its ID stays.
  const std::vector<std::uint8_t> getNothing = {0xa1, 0x01, 5, 3, 0, 0, 0, 0};
  const std::vector<OutPacket> packets = {
      {900, packet(6, false, 0, getNothing, 0x80)}, {901, packet(6, true, 3, {}, 0x80)},
      {1000, packet(7, false, 0, setReport, 0x00)}, {1000, packet(7, false, 1, sent, 0x00)},
      {1010, packet(7, true, 2, {}, 0x00)},         {1020, packet(8, false, 0, getReport, 0x80)},
      {1030, packet(8, true, 1, answer, 0x80)},     {1031, packet(8, true, 2, {}, 0x80)},
  };
  ImportSummary summary;
  Record back = importWhole(writeCaptureFile(FileFormat::Pcap, kLinkUsbPcap, packets), &summary);
  ASSERT_EQ(back.events.size(), 5u);  // arrive, open, get, set, get
  EXPECT_EQ(record::hex(back.events[2].bytes), "05");
  back.events.erase(back.events.begin() + 2);
  EXPECT_EQ(back.events[2].kind, Kind::Set);
  EXPECT_EQ(record::hex(back.events[2].bytes), "00" + record::hex(sent));
  EXPECT_EQ(back.events[2].durationUs, 10);
  EXPECT_EQ(back.events[3].kind, Kind::Get);
  EXPECT_EQ(record::hex(back.events[3].bytes), "00" + record::hex(answer));
  EXPECT_EQ(back.events[3].durationUs, 11);
  EXPECT_FALSE(summary.byDescriptor);
  EXPECT_EQ(summary.taken, 8u);
}

TEST(CaptureImport, MasksTheSerialNumberUnlessKept) {
  Record record;
  Event arrive;
  arrive.kind = Kind::Arrive;
  arrive.device = 1;
  arrive.vendorId = 0xff4d;
  arrive.productId = 0xf522;
  Event open = arrive;
  open.kind = Kind::Open;
  open.featureLength = 25;
  Event ask = arrive;
  ask.kind = Kind::Set;
  ask.bytes.assign(25, 0);
  ask.bytes[24] = 0x09;  // the serial number's read
  Event answer = ask;
  answer.kind = Kind::Get;
  for (std::size_t i = 1; i <= 12; ++i) answer.bytes[i] = static_cast<std::uint8_t>('0' + i % 10);
  answer.bytes[24] = 0;
  record.events = {arrive, open, ask, answer};
  for (std::size_t i = 0; i < record.events.size(); ++i) record.events[i].number = i + 1;
  const auto capture = exported(record, FileFormat::Pcapng, kLinkLinuxUsb);
  const Record masked = importWhole(capture);
  ASSERT_EQ(masked.events.size(), 4u);
  std::string maskedHex = "00";
  for (int i = 0; i < 12; ++i) maskedHex += "58";
  EXPECT_EQ(record::hex(masked.events[3].bytes), maskedHex + std::string(24, '0'));
  EXPECT_FALSE(masked.header.serialKept);
  ImportOptions keep;
  keep.keepSerial = true;
  const Record kept = importWhole(capture, nullptr, keep);
  ASSERT_EQ(kept.events.size(), 4u);
  EXPECT_EQ(record::hex(kept.events[3].bytes), record::hex(answer.bytes));
  EXPECT_TRUE(kept.header.serialKept);
}

// The file as a big-endian machine writes it, with nanoseconds: the file's
// fields and usbmon's header in its byte order (USBPcap's stays little-endian).
std::vector<std::uint8_t> bigEndianNanoseconds(const std::vector<std::uint8_t>& file,
                                               std::uint32_t link) {
  std::vector<std::uint8_t> out = file;
  const auto swap = [&](std::size_t at, int size) { std::reverse(&out[at], &out[at + size]); };
  const auto u32 = [&](std::size_t at) {
    return out[at] | (out[at + 1] << 8) | (out[at + 2] << 16) | (std::uint32_t{out[at + 3]} << 24);
  };
  out[0] = 0xa1, out[1] = 0xb2, out[2] = 0x3c, out[3] = 0x4d;
  for (std::size_t at : {4, 6}) swap(at, 2);
  for (std::size_t at : {8, 12, 16, 20}) swap(at, 4);
  for (std::size_t at = 24; at < out.size();) {
    const std::uint32_t nanoseconds = u32(at + 4) * 1000 + 999;
    for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<std::uint8_t>(nanoseconds >> (8 * i));
    const std::uint32_t captured = u32(at + 8);
    for (std::size_t field = 0; field < 16; field += 4) swap(at + field, 4);
    const std::size_t data = at + 16;
    if (link != kLinkUsbPcap) {
      swap(data, 8);
      swap(data + 12, 2);
      swap(data + 16, 8);
      for (std::size_t field : {24, 28, 32, 36}) swap(data + field, 4);
      if (link == kLinkLinuxUsbMmapped)
        for (std::size_t field : {48, 52, 56, 60}) swap(data + field, 4);
    }
    at = data + captured;
  }
  return out;
}

TEST(CaptureFiles, ReadBigEndianFilesWithNanoseconds) {
  const Record original = keptRecord("wrong-checksums.rec");
  for (const std::uint32_t link : kLinks) {
    const auto little = exported(original, FileFormat::Pcap, link);
    expectSameEvents(original, importWhole(bigEndianNanoseconds(little, link)), link,
                     linkTypeName(link) + " big-endian");
  }
}

// A pcapng file built block by block, each section in its own byte order,
// for the reader's layouts and refusals.
struct Pcapng {
  std::vector<std::uint8_t> bytes;
  bool big = false;

  void put(std::vector<std::uint8_t>& to, std::uint64_t value, int size) const {
    for (int i = 0; i < size; ++i)
      to.push_back(static_cast<std::uint8_t>(value >> (8 * (big ? size - 1 - i : i))));
  }
  // A block of `type` around `body`, padded to four bytes, its two lengths
  // right.
  Pcapng& block(std::uint32_t type, std::vector<std::uint8_t> body) {
    while (body.size() % 4 != 0) body.push_back(0);
    const std::size_t length = body.size() + 12;
    put(bytes, type, 4);
    put(bytes, length, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    put(bytes, length, 4);
    return *this;
  }
  Pcapng& section(bool bigEndian = false) {
    big = bigEndian;
    std::vector<std::uint8_t> body;
    put(body, 0x1A2B3C4D, 4), put(body, 1, 2), put(body, 0, 2), put(body, ~0ull, 8);
    return block(0x0A0D0D0A, body);
  }
  // usbmon's, its times in 10^-`resolution` seconds.
  Pcapng& interface(std::uint8_t resolution = 6) {
    std::vector<std::uint8_t> body;
    put(body, kLinkLinuxUsb, 2), put(body, 0, 2), put(body, 65535, 4);
    put(body, 9, 2), put(body, 1, 2), put(body, resolution, 1), put(body, 0, 3);
    return block(1, body);
  }
  Pcapng& enhanced(std::uint32_t interface, std::uint64_t units, std::vector<std::uint8_t> data,
                   std::uint32_t captured = UINT32_MAX) {
    std::vector<std::uint8_t> body;
    put(body, interface, 4), put(body, units >> 32, 4), put(body, units & 0xFFFFFFFF, 4);
    put(body, captured == UINT32_MAX ? data.size() : captured, 4), put(body, data.size(), 4);
    body.insert(body.end(), data.begin(), data.end());
    return block(6, body);
  }
  Pcapng& obsolete(std::uint16_t interface, std::uint16_t drops, std::uint64_t units,
                   std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> body;
    put(body, interface, 2), put(body, drops, 2);
    put(body, units >> 32, 4), put(body, units & 0xFFFFFFFF, 4);
    put(body, data.size(), 4), put(body, data.size(), 4);
    body.insert(body.end(), data.begin(), data.end());
    return block(2, body);
  }
  Pcapng& simple(std::uint32_t originalLength, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> body;
    put(body, originalLength, 4);
    body.insert(body.end(), data.begin(), data.end());
    return block(3, body);
  }
  // The bytes with a 32-bit field at `at` replaced, or cut to `size`.
  std::vector<std::uint8_t> patched(std::size_t at, std::uint32_t value) const {
    std::vector<std::uint8_t> out = bytes;
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
  }
  std::vector<std::uint8_t> cut(std::size_t size) const {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
  }
};

TEST(CaptureFiles, ReadPcapngTimesOfEachResolution) {
  // A pcapng file of one packet whose interface counts time in `resolution`
  // (if_tsresol) with an offset in seconds (if_tsoffset).
  const auto file = [](std::uint8_t resolution, std::uint64_t units, std::int64_t offset) {
    std::vector<std::uint8_t> out;
    const auto put = [&](std::uint64_t value, int size) {
      for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(0x0A0D0D0A, 4), put(28, 4), put(0x1A2B3C4D, 4), put(1, 2), put(0, 2), put(~0ull, 8);
    put(28, 4);
    put(1, 4), put(40, 4), put(kLinkLinuxUsb, 2), put(0, 2), put(0, 4);
    put(9, 2), put(1, 2), put(resolution, 4), put(14, 2), put(8, 2), put(offset, 8);
    put(40, 4);
    put(6, 4), put(32, 4), put(0, 4), put(units >> 32, 4), put(units & 0xFFFFFFFF, 4);
    put(0, 4), put(0, 4), put(32, 4);
    return out;
  };
  struct Case {
    std::uint8_t resolution;
    std::uint64_t units;
    std::int64_t offset;
    std::int64_t us;
  };
  for (const Case c : {Case{6, 1'234'567, 0, 1'234'567}, Case{9, 1'234'567'891, 0, 1'234'567},
                       Case{3, 1'234, 10, 11'234'000}, Case{0x80 | 20, 3ull << 19, 0, 1'500'000},
                       Case{0, 5, -2, 3'000'000}}) {
    std::string error;
    const auto capture = parseCaptureFile(file(c.resolution, c.units, c.offset), error);
    ASSERT_TRUE(capture) << error;
    ASSERT_EQ(capture->packets.size(), 1u);
    EXPECT_EQ(capture->packets[0].timeUs, c.us) << "if_tsresol " << int(c.resolution);
  }
  // Resolutions and offsets that no microsecond holds.
  for (const Case c : {Case{20, 1, 0, 0}, Case{127, 1, 0, 0}, Case{0x80 | 41, 1, 0, 0},
                       Case{6, 1, INT64_MAX, 0}}) {
    std::string error;
    EXPECT_FALSE(parseCaptureFile(file(c.resolution, c.units, c.offset), error));
    EXPECT_EQ(error, "packet 1: its time does not fit in microseconds");
  }
  // Each packet block's time: the obsolete block's, its interface's 16-bit
  // ID beside a drop count; the simple block's, which has none, the packet
  // before's; and a big-endian section's, with interfaces of its own.
  Pcapng blocks;
  blocks.section().interface(6).interface(3);
  blocks.obsolete(1, 7, 5, {1, 2, 3}).simple(10, {4, 5, 6, 7});
  blocks.section(true).interface(6).enhanced(0, 7, {8});
  std::string error;
  const auto capture = parseCaptureFile(blocks.bytes, error);
  ASSERT_TRUE(capture) << error;
  ASSERT_EQ(capture->packets.size(), 3u);
  struct Read {
    std::int64_t us;
    std::vector<std::uint8_t> data;
    std::uint32_t originalLength;
    bool bigEndian;
  };
  const Read read[] = {
      {5000, {1, 2, 3}, 3, false}, {5000, {4, 5, 6, 7}, 10, false}, {7, {8}, 1, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Packet& packet = capture->packets[i];
    EXPECT_EQ(packet.number, i + 1);
    EXPECT_EQ(packet.timeUs, read[i].us) << "packet " << i + 1;
    EXPECT_EQ(std::vector<std::uint8_t>(packet.data.begin(), packet.data.end()), read[i].data)
        << "packet " << i + 1;
    EXPECT_EQ(packet.originalLength, read[i].originalLength) << "packet " << i + 1;
    EXPECT_EQ(packet.bigEndian, read[i].bigEndian) << "packet " << i + 1;
    EXPECT_EQ(packet.linkType, kLinkLinuxUsb) << "packet " << i + 1;
  }
}

TEST(CaptureFiles, ReadsNothingButABoundedRegularFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zk-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir / "big.pcap").string();
  std::ofstream(big) << std::string(1001, 'x');
  const std::string fits = (dir / "fits.pcap").string();
  std::ofstream(fits) << std::string(1000, 'x');
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "the file's name is empty"},
           {(dir / "none").string(), (dir / "none").string() + ": no such file"},
           {dir.string(), dir.string() + ": a folder, not a file"},
           {fifo, fifo + ": not a regular file (a FIFO, a socket or a device)"},
           {"/dev/zero", "/dev/zero: not a regular file (a FIFO, a socket or a device)"},
           {big, big + ": larger than the bound of 1000 bytes"},
       }) {
    std::string error;
    EXPECT_FALSE(readBoundedFile(c.path, 1000, error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  const auto bytes = readBoundedFile(fits, 1000, error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(bytes->size(), 1000u);
  std::filesystem::remove_all(dir);
}

TEST(CaptureFiles, RefusesWhatIsNoCapture) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "not a pcap or pcapng file (0 bytes)"},
           {"# zk19 HID record 1\n",
            "not a pcap or pcapng file (it starts with neither's magic "
            "number)"},
           {std::string("\xd4\xc3\xb2\xa1\x02\x00", 6),
            "the pcap file header is cut short (6 of 24 bytes)"},
       }) {
    std::string error;
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_FALSE(parseCaptureFile(bytes, error));
    EXPECT_EQ(error, c.error);
  }
  // Damaged pcapng files, each refusal naming the packet or where the
  // block stands among them. The section header takes 28 bytes, the
  // interface after it 28.
  const auto headed = [] { return Pcapng{}.section().interface(); };
  const auto packet = [&] { return headed().enhanced(0, 1, {1, 2, 3, 4}); };
  const std::string before = "the block before the first packet";
  struct Damaged {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  for (const Damaged& c : std::vector<Damaged>{
           {headed().patched(8, 0), before + ": a section header without the byte-order magic"},
           {headed().patched(32, 30), before + ": a block length of 30"},
           {headed().patched(52, 32), before + ": its block's lengths differ (damaged)"},
           {headed().cut(50), before + " is cut short: its block holds 28 bytes, the file 22"},
           {Pcapng{}.section().block(1, {1, 0, 0, 0}).bytes,
            before + ": an interface block of 4 bytes"},
           {Pcapng{}.section().block(1, {1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 100, 0}).bytes,
            before + ": an option runs past its block"},
           {headed().enhanced(1, 1, {}).bytes,
            "packet 1 is of interface 1, which the file does not describe"},
           {packet().section().enhanced(0, 1, {}).bytes,
            "packet 2 is of interface 0, which the file does not describe"},
           {headed().block(6, std::vector<std::uint8_t>(16, 0)).bytes,
            "packet 1: a packet block of 16 bytes"},
           {headed().enhanced(0, 1, {1, 2, 3, 4}, 100).bytes,
            "packet 1 is damaged: it holds 100 bytes, its block 4"},
           {packet().block(1, {1, 0, 0, 0}).bytes,
            "the block after packet 1: an interface block of 4 bytes"},
           {packet().block(1, {}).cut(100),
            "the block after packet 1 is cut short: 8 bytes where a block needs 12"},
           {packet().block(1, {}).cut(94), "packet 2 is cut short: 2 bytes where a block needs 12"},
       }) {
    std::string error;
    EXPECT_FALSE(parseCaptureFile(c.bytes, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zk::capture
