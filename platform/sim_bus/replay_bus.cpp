#include "platform/sim_bus/replay_bus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/sim_bus/input_queue.h"

namespace zk::sim {
namespace {

using record::Event;
using record::Kind;

// Where the wire puts what a lenient replay looks at (the device's
// contract, spelt here as the bus's own).
constexpr std::size_t kCommandByte = 24;
constexpr std::size_t kDataFirst = 5;
constexpr std::size_t kDataEnd = 21;  // one past D15
constexpr std::uint8_t kWriteEeprom = 0x3F;
constexpr std::uint8_t kWriteBlock = 0x44;
constexpr std::size_t kChecksumLow = 1;
constexpr std::size_t kChecksumHigh = 2;

const char* kindWord(Kind kind) { return kind == Kind::Set ? "set" : "get"; }

std::string transferText(Kind kind, int device, std::span<const std::uint8_t> bytes) {
  return std::string(kindWord(kind)) + " dev=" + std::to_string(device) +
         " len=" + std::to_string(bytes.size()) + " data=" + record::hex(bytes);
}

std::string eventText(const Event& event) {
  const std::string where =
      "event " + std::to_string(event.number) + " (line " + std::to_string(event.line) + ")";
  switch (event.kind) {
    case Kind::Set:
    case Kind::Get: return where + ": " + transferText(event.kind, event.device, event.bytes);
    case Kind::Arrive: return where + ": arrive dev=" + std::to_string(event.device);
    case Kind::Open: return where + ": open dev=" + std::to_string(event.device);
    case Kind::Remove: return where + ": remove dev=" + std::to_string(event.device);
    case Kind::Input: return where + ": input dev=" + std::to_string(event.device);
  }
  return where;
}

// The 16-bit sum of a firmware block's header and data bytes.
unsigned blockSum(std::span<const std::uint8_t> report) {
  unsigned sum = 0;
  for (std::size_t i = 1; i < kDataEnd && i < report.size(); ++i) sum += report[i];
  return sum & 0xFFFF;
}

std::int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An open interface of one attachment.
class ReplayBus::Handle final : public HidBackendDevice {
 public:
  Handle(ReplayBus& bus, int device, const Event& open)
      : bus_(bus),
        device_(device),
        featureLength_(open.featureLength),
        inputLength_(open.inputLength),
        outputLength_(open.outputLength),
        descriptor_(open.descriptor) {}
  ~Handle() override {
    auto found = bus_.attachments_.find(device_);
    if (found == bus_.attachments_.end()) return;
    auto& handles = found->second.handles;
    handles.erase(std::remove(handles.begin(), handles.end(), this), handles.end());
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int FeatureReportByteLength() const override { return featureLength_; }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return bus_.set(device_, report);
  }
  bool GetFeature(std::span<std::uint8_t> report) override { return bus_.get(device_, report); }
  std::vector<std::uint8_t> reportDescriptor() const override { return descriptor_; }
  int InputReportByteLength() const override { return inputLength_; }
  int OutputReportByteLength() const override { return outputLength_; }

  int readInput(std::span<std::uint8_t> buffer) override { return inputs_.read(buffer); }
  void cancelInput() override { inputs_.cancel(); }
  void push(std::vector<std::uint8_t> report) { inputs_.push(std::move(report)); }
  void markGone() { inputs_.markGone(); }

 private:
  ReplayBus& bus_;
  const int device_;
  const int featureLength_;
  const int inputLength_;
  const int outputLength_;
  const std::vector<std::uint8_t> descriptor_;
  InputQueue inputs_;
};

std::unique_ptr<ReplayBus> ReplayBus::create(record::Record record, Options options,
                                             std::string& error) {
  const record::Header& header = record.header;
  // The header's line, as the reader found it (a record made in memory has
  // its lines in the order the recorder writes them).
  const auto headerLine = [&](const char* key, std::size_t written) {
    auto found = record.headerLines.find(key);
    return "line " + std::to_string(found != record.headerLines.end() ? found->second : written) +
           ": ";
  };
  if (header.vendorId != kVendorId || header.productId != kProductId) {
    char text[96];
    std::snprintf(text, sizeof text, "a record of device %04x:%04x, not of %04x:%04x",
                  header.vendorId, header.productId, kVendorId, kProductId);
    error = headerLine("device", 6) + text;
    return nullptr;
  }
  if (options.mode == Mode::Strict && !options.imageSha256.empty() &&
      header.imageSha256 != options.imageSha256) {
    error = headerLine("image-sha256", 3) + "made with another image (SHA-256 " +
            header.imageSha256 + "), not the one carried (SHA-256 " + options.imageSha256 +
            "): a strict replay needs the same";
    return nullptr;
  }
  // Every transfer on an attachment that arrived and was opened, and only
  // the record's device opened (the program opens no other).
  std::map<int, bool> opened;
  std::map<int, bool> ours;
  for (const Event& event : record.events) {
    const auto where = [&] { return "line " + std::to_string(event.line) + ": "; };
    switch (event.kind) {
      case Kind::Arrive:
        if (opened.count(event.device)) {
          error = where() + "dev=" + std::to_string(event.device) + " arrives twice";
          return nullptr;
        }
        opened[event.device] = false;
        ours[event.device] = event.vendorId == kVendorId && event.productId == kProductId;
        break;
      case Kind::Open:
        if (!opened.count(event.device)) {
          error = where() + "dev=" + std::to_string(event.device) + " is opened before it arrived";
          return nullptr;
        }
        if (!ours[event.device]) {
          error = where() + "dev=" + std::to_string(event.device) +
                  " is another device, which the program never opens";
          return nullptr;
        }
        if (event.ok) opened[event.device] = true;
        break;
      case Kind::Remove:
      case Kind::Set:
      case Kind::Get:
      case Kind::Input:
        if (!opened.count(event.device)) {
          error = where() + "dev=" + std::to_string(event.device) + " never arrived";
          return nullptr;
        }
        if (event.kind != Kind::Remove && !opened[event.device]) {
          error = where() + "a transfer on dev=" + std::to_string(event.device) +
                  ", which was never opened";
          return nullptr;
        }
        break;
    }
  }
  return std::unique_ptr<ReplayBus>(new ReplayBus(std::move(record), std::move(options)));
}

std::unique_ptr<ReplayBus> ReplayBus::load(const std::string& path, Options options,
                                           std::string& error) {
  auto record = record::readRecord(path, error);
  if (!record) return nullptr;
  auto bus = create(std::move(*record), std::move(options), error);
  if (!bus) error = path + ": " + error;
  return bus;
}

ReplayBus::ReplayBus(record::Record record, Options options)
    : record_(std::move(record)), options_(std::move(options)) {}

ReplayBus::~ReplayBus() {
  for (auto& [device, attachment] : attachments_) {
    for (Handle* handle : attachment.handles) handle->markGone();
  }
}

const Event* ReplayBus::nextEvent() const {
  return next_ < record_.events.size() ? &record_.events[next_] : nullptr;
}

std::int64_t ReplayBus::elapsedUs() const { return steadyUs() - originUs_; }

void ReplayBus::start() {
  if (started_) return;
  started_ = true;
  originUs_ = steadyUs();
  advance();
}

void ReplayBus::pump() { advance(); }

bool ReplayBus::attached(int device) const {
  auto found = attachments_.find(device);
  return found != attachments_.end() && found->second.present;
}

void ReplayBus::changed() {
  if (onChange) onChange();
}

void ReplayBus::play(const Event& event) {
  switch (event.kind) {
    case Kind::Arrive: {
      Attachment& attachment = attachments_[event.device];
      attachment.info = {"replay/" + std::to_string(event.device), event.path, event.vendorId,
                         event.productId};
      attachment.present = true;
      changed();
      break;
    }
    case Kind::Remove:
      gone(event.device);
      changed();
      break;
    case Kind::Input: {
      auto found = attachments_.find(event.device);
      if (found == attachments_.end() || !found->second.present) break;
      for (Handle* handle : found->second.handles) handle->push(event.bytes);
      if (onInput) onInput(event.device, event.bytes);
      break;
    }
    default: break;
  }
}

void ReplayBus::advance(bool force) {
  if (!started_ || failed()) return;
  while (next_ < record_.events.size()) {
    const Event& event = record_.events[next_];
    if (event.kind == Kind::Open || event.kind == Kind::Set || event.kind == Kind::Get) return;
    if (options_.pace && !force && event.timeUs > elapsedUs()) return;
    ++next_;
    play(event);
  }
  if (!finished_) {
    finished_ = true;
    unplugAll();
  }
}

void ReplayBus::gone(int device) {
  auto found = attachments_.find(device);
  if (found == attachments_.end()) return;
  found->second.present = false;
  for (Handle* handle : found->second.handles) handle->markGone();
}

void ReplayBus::unplugAll() {
  bool any = false;
  for (auto& [device, attachment] : attachments_) {
    if (!attachment.present) continue;
    gone(device);
    any = true;
  }
  if (any) changed();
}

void ReplayBus::fail(const std::string& what) {
  if (failed()) return;
  failure_ = what;
  finished_ = true;
  unplugAll();
  if (onFailure) onFailure(failure_);
}

void ReplayBus::paceFor(const Event& event) const {
  if (options_.pace && event.durationUs > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(event.durationUs));
}

std::vector<HidInterfaceInfo> ReplayBus::listInterfaces() {
  std::vector<HidInterfaceInfo> present;
  for (const auto& [device, attachment] : attachments_) {
    if (attachment.present) present.push_back(attachment.info);
  }
  return present;
}

HidOpenResult ReplayBus::open(const HidInterfaceInfo& info) {
  HidOpenResult result;
  int device = 0;
  for (const auto& [number, attachment] : attachments_) {
    if (attachment.present && attachment.info.id == info.id) device = number;
  }
  if (device == 0) {
    result.error = "no such device";
    return result;
  }
  // The record's open of this attachment: the next event in a strict
  // replay; in a lenient one, wherever it is.
  const Event* open = nullptr;
  if (options_.mode == Mode::Strict) {
    advance(true);
    const Event* next = nextEvent();
    if (!next || next->kind != Kind::Open || next->device != device) {
      fail((next ? eventText(*next) : std::string("the end of the record")) +
           ": expected that, the program opened dev=" + std::to_string(device));
      result.error = "the replay stopped";
      return result;
    }
    open = next;
    ++next_;
    advance();
  } else {
    for (const Event& event : record_.events) {
      if (event.kind == Kind::Open && event.device == device) open = &event;
    }
    if (!open) {
      result.error = "never opened in the record";
      return result;
    }
  }
  if (!open->ok) {
    result.error = open->error.empty() ? "the open failed" : open->error;
    result.accessDenied = open->error.find("ermission") != std::string::npos;
    return result;
  }
  auto handle = std::make_unique<Handle>(*this, device, *open);
  attachments_[device].handles.push_back(handle.get());
  result.device = std::move(handle);
  return result;
}

bool ReplayBus::set(int device, std::span<const std::uint8_t> report) {
  if (!attached(device) || failed()) return false;
  if (options_.mode == Mode::Lenient) return lenientSet(device, report);
  advance(true);
  const Event* next = nextEvent();
  const std::string sent = transferText(Kind::Set, device, report);
  if (!next || next->kind != Kind::Set || next->device != device ||
      !std::equal(report.begin(), report.end(), next->bytes.begin(), next->bytes.end())) {
    fail((next ? eventText(*next) : std::string("the end of the record")) +
         ": expected that, the program sent " + sent);
    return false;
  }
  ++next_;
  ++transfers_;
  paceFor(*next);
  const bool ok = next->ok;
  advance();
  return ok;
}

bool ReplayBus::get(int device, std::span<std::uint8_t> report) {
  if (!attached(device) || failed()) return false;
  if (options_.mode == Mode::Lenient) return lenientGet(device, report);
  advance(true);
  const Event* next = nextEvent();
  if (!next || next->kind != Kind::Get || next->device != device ||
      next->bytes.size() != report.size() || report.empty() || next->bytes[0] != report[0]) {
    fail((next ? eventText(*next) : std::string("the end of the record")) +
         ": expected that, the program read " +
         transferText(Kind::Get, device, report.first(std::min<std::size_t>(report.size(), 1))) +
         " of " + std::to_string(report.size()) + " bytes");
    return false;
  }
  ++next_;
  ++transfers_;
  paceFor(*next);
  const bool ok = next->ok;
  if (ok) std::copy(next->bytes.begin(), next->bytes.end(), report.begin());
  advance();
  return ok;
}

bool ReplayBus::lenientSet(int device, std::span<const std::uint8_t> report) {
  if (report.size() <= kCommandByte) {
    fail("the program sent " + transferText(Kind::Set, device, report) +
         ", too short to carry a command");
    return false;
  }
  const std::uint8_t command = report[kCommandByte];
  const auto matches = [&](const Event& event) {
    return event.kind == Kind::Set && event.device == device && event.bytes.size() > kCommandByte &&
           event.bytes[kCommandByte] == command;
  };
  const auto& events = record_.events;
  std::size_t at = next_;
  while (at < events.size() && !matches(events[at])) ++at;
  const bool ahead = at < events.size();
  strays_ = ahead ? 0 : strays_ + 1;
  if (strays_ > kMaxStraySends) {
    // The program has gone its own way: the replay would never end.
    const Event* next = nextEvent();
    fail((next ? eventText(*next) : std::string("the end of the record")) + ": not reached in " +
         std::to_string(kMaxStraySends) + " sends matched behind it, the last " +
         transferText(Kind::Set, device, report));
    return false;
  }
  if (!ahead) {
    at = 0;
    while (at < events.size() && !matches(events[at])) ++at;
    if (at == events.size()) {
      fail("the program sent " + transferText(Kind::Set, device, report) +
           "; the record has no send of command " + std::to_string(command));
      return false;
    }
  }
  const Event& send = events[at];
  answers_.clear();
  answered_ = 0;
  for (std::size_t i = at + 1; i < events.size() && events[i].kind != Kind::Set; ++i) {
    if (events[i].kind == Kind::Get && events[i].device == device) answers_.push_back(&events[i]);
  }
  matchedSend_ = send.bytes;
  lenientSent_.assign(report.begin(), report.end());
  ++transfers_;
  paceFor(send);
  if (ahead) {
    // The replay moves past the send, playing the notifications on the
    // way; the reads it answers are passed as they are read.
    for (std::size_t i = next_; i < at; ++i) {
      if (events[i].kind != Kind::Set && events[i].kind != Kind::Get) play(events[i]);
    }
    next_ = at + 1;
    advance();
  }
  return send.ok;
}

bool ReplayBus::lenientGet(int device, std::span<std::uint8_t> report) {
  if (answers_.empty()) return false;
  const Event& answer = *answers_[std::min(answered_, answers_.size() - 1)];
  ++answered_;
  ++transfers_;
  paceFor(answer);
  if (next_ < record_.events.size() && &record_.events[next_] == &answer) {
    ++next_;
    advance();
  }
  if (!answer.ok) return false;
  const std::size_t size = std::min(report.size(), answer.bytes.size());
  std::copy_n(answer.bytes.begin(), size, report.begin());
  const std::uint8_t command =
      lenientSent_.size() > kCommandByte ? lenientSent_[kCommandByte] : std::uint8_t{0};
  if (command != kWriteEeprom && command != kWriteBlock) return true;
  // What the sent bytes decide of a write's answer: the device echoes the
  // data it received, and sums a block from it. Both are moved by what was
  // sent differently, so that an echo the device spoilt stays spoilt.
  for (std::size_t i = kDataFirst;
       i < kDataEnd && i < size && i < lenientSent_.size() && i < matchedSend_.size(); ++i)
    report[i] = static_cast<std::uint8_t>(answer.bytes[i] ^ matchedSend_[i] ^ lenientSent_[i]);
  if (command == kWriteBlock && size > kChecksumHigh) {
    const unsigned recorded = answer.bytes[kChecksumLow] | (answer.bytes[kChecksumHigh] << 8);
    const unsigned moved = (recorded + blockSum(lenientSent_) - blockSum(matchedSend_)) & 0xFFFF;
    report[kChecksumLow] = static_cast<std::uint8_t>(moved & 0xFF);
    report[kChecksumHigh] = static_cast<std::uint8_t>(moved >> 8);
  }
  (void)device;
  return true;
}

}  // namespace zk::sim
