// A record as a capture: each event as the USB packets that carry it, in
// the link type's own words, then written as a pcap or pcapng file.
#include <algorithm>
#include <map>

#include "tools/capture/capture_record.h"
#include "tools/capture/capture_requests.h"

namespace zk::capture {
namespace {

using record::Event;
using record::Kind;

std::uint8_t low(std::size_t value) { return static_cast<std::uint8_t>(value); }
std::uint8_t high(std::size_t value) { return static_cast<std::uint8_t>(value >> 8); }

std::vector<std::uint8_t> joined(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An arrival's device descriptor: the record's vendor and product.
std::vector<std::uint8_t> deviceDescriptor(const Event& arrival) {
  const std::uint8_t head[] = {18, kDeviceDescriptor, 0x00, 0x02, 0, 0, 0, 64};  // USB 2.0
  const std::uint8_t ids[] = {low(arrival.vendorId), high(arrival.vendorId), low(arrival.productId),
                              high(arrival.productId)};
  const std::uint8_t tail[] = {0x00, 0x01, 0, 0, 0, 1};  // version 1.00, one configuration
  return joined({head, ids, tail});
}

// One HID interface with its interrupt IN endpoint, so that a dissector
// knows the class requests as HID's.
std::vector<std::uint8_t> configurationDescriptor(std::size_t reportLength) {
  const std::uint8_t configuration[] = {9, kConfigurationDescriptor, 34, 0, 1, 1, 0, 0x80, 50};
  const std::uint8_t interface[] = {9, 4, 0, 0, 1, 3, 0, 0, 0};  // class 3: HID
  const std::uint8_t hid[] = {
      9, 0x21, 0x11, 0x01, 0, 1, kReportDescriptor, low(reportLength), high(reportLength)};
  const std::uint8_t endpoint[] = {7, 5, kInterruptIn, 3, 64, 0, 1};
  return joined({configuration, interface, hid, endpoint});
}

// The feature report on the wire: without the report ID 0 of a device
// that numbers none.
std::span<const std::uint8_t> wire(const std::vector<std::uint8_t>& bytes) {
  std::span<const std::uint8_t> all(bytes);
  return !all.empty() && all[0] == 0 ? all.subspan(1) : all;
}

// One control transfer of an event: its setup packet, its data each way,
// and its end, `us` after the event's time.
struct Control {
  Setup setup{};
  std::uint16_t function = 0;
  std::span<const std::uint8_t> out{};
  std::span<const std::uint8_t> in{};
  bool ok = true;
  std::int64_t us = 0;
};

// The record's events as the packets of one link type, each attachment a
// device on bus 1 at address 2, 3, ...
class Exporter {
 public:
  Exporter(const record::Record& record, std::uint32_t linkType)
      : linkType_(linkType), usbpcap_(linkType == kLinkUsbPcap) {
    for (const Event& event : record.events) {
      if (event.kind == Kind::Open && !event.descriptor.empty())
        descriptors_.emplace(event.device, event.descriptor);
    }
    for (const Event& event : record.events) add(event);
  }

  // The packets in time order, as a file.
  std::vector<std::uint8_t> file(FileFormat format) {
    std::stable_sort(packets_.begin(), packets_.end(),
                     [](const OutPacket& a, const OutPacket& b) { return a.timeUs < b.timeUs; });
    return writeCaptureFile(format, linkType_, packets_);
  }

 private:
  void add(const Event& event) {
    switch (event.kind) {
      case Kind::Arrive: arrive(event); break;
      case Kind::Open: open(event); break;
      case Kind::Remove: interrupt(event, UsbPacket::Stage::Complete, gone_, {}); break;
      case Kind::Set:
      case Kind::Get: feature(event); break;
      case Kind::Input:
        interrupt(event, UsbPacket::Stage::Complete, 0, wire(event.bytes));
        interrupt(event, UsbPacket::Stage::Submit, 0, {});
        break;
    }
  }

  // An arrival: the reading of its device and configuration descriptors.
  void arrive(const Event& event) {
    const auto device = deviceDescriptor(event);
    control(event, Control{{0x80, kGetDescriptor, 0, kDeviceDescriptor, 0, 0, 18, 0},
                           kUrbGetDescriptorFromDevice,
                           {},
                           device});
    const auto found = descriptors_.find(event.device);
    const auto configuration =
        configurationDescriptor(found == descriptors_.end() ? 0 : found->second.size());
    control(event, Control{{0x80, kGetDescriptor, 0, kConfigurationDescriptor, 0, 0, 34, 0},
                           kUrbGetDescriptorFromDevice,
                           {},
                           configuration});
  }

  // An opening: its report descriptor's reading, when the record has it,
  // and the interrupt IN transfer's first submission.
  void open(const Event& event) {
    if (!event.ok) return;
    if (!event.descriptor.empty()) {
      const std::size_t size = event.descriptor.size();
      control(event,
              Control{{0x81, kGetDescriptor, 0, kReportDescriptor, 0, 0, low(size), high(size)},
                      kUrbGetDescriptorFromInterface,
                      {},
                      event.descriptor});
    }
    interrupt(event, UsbPacket::Stage::Submit, 0, {});
  }

  // SET_REPORT or GET_REPORT of a feature report, its end after the
  // event's duration.
  void feature(const Event& event) {
    const std::uint8_t id = event.bytes.empty() ? 0 : event.bytes[0];
    const auto data = wire(event.bytes);
    const std::size_t length = data.size();
    const bool set = event.kind == Kind::Set;
    Control transfer{{set ? kSetReportType : kGetReportType, set ? kSetReport : kGetReport, id,
                      kFeatureReport, 0, 0, low(length), high(length)},
                     kUrbClassInterface};
    (set ? transfer.out : transfer.in) = data;
    transfer.ok = event.ok;
    transfer.us = event.durationUs;
    control(event, transfer);
  }

  UsbPacket onDevice(const Event& event, Transfer transfer) const {
    UsbPacket usb;
    usb.bus = 1;
    usb.address = static_cast<std::uint16_t>(event.device + 1);
    usb.transfer = transfer;
    return usb;
  }

  // The submission at the event's time, the end `us` later.
  void control(const Event& event, const Control& transfer) {
    const Setup& setup = transfer.setup;
    const bool in = (setup[0] & 0x80) != 0;
    UsbPacket usb = onDevice(event, Transfer::Control);
    usb.id = idBase() + (nextId_++ << 8);
    usb.function = transfer.function;
    usb.endpoint = setup[0] & 0x80;
    usb.hasSetup = true;
    usb.setup = setup;
    usb.data = transfer.out;
    usb.dataLength = in ? word(setup, 6) : static_cast<std::uint32_t>(transfer.out.size());
    emit(event.timeUs, usb);
    usb.stage = UsbPacket::Stage::Complete;
    usb.hasSetup = false;
    usb.code = transfer.ok ? 0 : failed_;
    usb.data = transfer.ok ? transfer.in : std::span<const std::uint8_t>();
    usb.dataLength =
        transfer.ok ? static_cast<std::uint32_t>(in ? transfer.in.size() : transfer.out.size()) : 0;
    emit(event.timeUs + transfer.us, usb);
  }

  // The attachment's one interrupt IN transfer.
  void interrupt(const Event& event, UsbPacket::Stage stage, std::int64_t code,
                 std::span<const std::uint8_t> data) {
    UsbPacket usb = onDevice(event, Transfer::Interrupt);
    usb.stage = stage;
    usb.id = idBase() + 0x10 + static_cast<std::uint64_t>(event.device);
    usb.function = kUrbBulkOrInterrupt;
    usb.endpoint = kInterruptIn;
    usb.code = code;
    usb.data = data;
    usb.dataLength =
        stage == UsbPacket::Stage::Submit ? 64 : static_cast<std::uint32_t>(data.size());
    emit(event.timeUs, usb);
  }

  void emit(std::int64_t timeUs, const UsbPacket& usb) {
    const std::int64_t at = kExportEpochUs + timeUs;
    packets_.push_back(OutPacket{at, encodeUsbPacket(linkType_, usb, at)});
  }

  // The link type's kernel addresses of URBs and IRPs, as its captures show.
  std::uint64_t idBase() const { return usbpcap_ ? 0xffffa00000000000ull : 0xffff888000000000ull; }

  std::uint32_t linkType_;
  bool usbpcap_;
  // A failure as a stall (STALL_PID, EPIPE); a removal as the device gone
  // (DEVICE_GONE, ESHUTDOWN).
  std::int64_t failed_ = usbpcap_ ? 0xC0000004 : -32;
  std::int64_t gone_ = usbpcap_ ? 0xC0007000 : -108;
  std::uint64_t nextId_ = 1;
  std::map<int, std::vector<std::uint8_t>> descriptors_;  // of the attachments that have one
  std::vector<OutPacket> packets_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> exportCapture(const record::Record& record,
                                                       FileFormat format, std::uint32_t linkType,
                                                       std::string& error) {
  for (const Event& event : record.events) {
    if (event.timeUs + event.durationUs > kMaxExportUs) {
      error = "event " + std::to_string(event.number) + " (line " + std::to_string(event.line) +
              "): its time runs past the 50 years a capture holds here";
      return std::nullopt;
    }
  }
  return Exporter(record, linkType).file(format);
}

}  // namespace zk::capture
