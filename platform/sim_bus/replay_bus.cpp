/*
 * Plays a recorded HID session back as a back end, with next_ marking the event to play next.
 * create checks the record first, so that each transfer's attachment is known to have arrived and
 * been opened. advance plays arrivals, removals and input reports until it meets an open, a send
 * or a read, which wait for the program to make them through open, set and get. In a strict replay
 * those compare the program's call with the waiting event, step past it and advance again. start
 * must come first; a difference or the record's end unplugs everything still attached.
 */
#include "platform/sim_bus/replay_bus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/sim_bus/input_queue.h"
#include "platform/sim_bus/replay_texts.h"

namespace zk::sim {
namespace {

using record::Event;
using record::Kind;
using replay_texts::eventText;
using replay_texts::nextText;
using replay_texts::transferText;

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
  // The bus keeps plain pointers to open handles, so a closing one takes itself off its
  // attachment's list; otherwise play would push a report into a destroyed queue.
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

  // Touches only this handle's queue, which has its own lock, so a reader thread may block here
  // while the controller's thread plays events.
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
  // Walks the events once, in order. With arrive dev=1, open dev=1 ok, send dev=1, opened[1] goes
  // from false to true and the send passes; had that open failed, opened[1] would stay false and
  // the send be refused.
  for (const Event& event : record.events) {
    const auto where = [&] { return "line " + std::to_string(event.line) + ": "; };
    switch (event.kind) {
      case Kind::Arrive:
        // An attachment number stands for one arrival: a device plugged in again needs a new one,
        // which also keeps the ids made in play distinct.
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
        // A removal needs only the arrival, since a device may go without ever having been opened.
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
      // The id comes from the attachment number, and open looks the interface up by it. The entry
      // is complete before changed() runs, since a handler may list the interfaces at once.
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

// `force` drops the wait for the recorded time: once the program makes its transfer, the
// notifications before it must be played, due or not. With pace, an input recorded at 500000 us is
// left for a later pump() when 200000 us have elapsed, yet a strict send made at that moment plays
// it first.
void ReplayBus::advance(bool force) {
  if (!started_ || failed()) return;
  while (next_ < record_.events.size()) {
    const Event& event = record_.events[next_];
    if (event.kind == Kind::Open || event.kind == Kind::Set || event.kind == Kind::Get) return;
    if (options_.pace && !force && event.timeUs > elapsedUs()) return;
    // Moves on before playing, because a callback may call back into the bus and would otherwise
    // play this event again.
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
  // The attachment's entry stays, with present false, so its handles still find it when they
  // close, and their transfers fail in attached().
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
  // One call for all of them, after the loop, so the listener finds the whole list already
  // updated: three devices unplugged give one change.
  if (any) changed();
}

// Only the first difference is kept. failure_ is set before the unplug, so a transfer made from a
// change handler already fails instead of being compared with the record.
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
      fail(nextText(next) + ": expected that, the program opened dev=" + std::to_string(device));
      result.error = "the replay stopped";
      return result;
    }
    open = next;
    ++next_;
    advance();
  } else {
    // The loop runs on after a match: with several opens of this attachment in the record, the
    // last one decides.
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
    // Without its first letter the word matches both "Permission denied" and "permission denied".
    result.accessDenied = open->error.find("ermission") != std::string::npos;
    return result;
  }
  auto handle = std::make_unique<Handle>(*this, device, *open);
  attachments_[device].handles.push_back(handle.get());
  result.device = std::move(handle);
  return result;
}

// In a strict replay a send has to equal the recorded one byte for byte. With 00 01 02 recorded
// and 00 01 03 sent, the replay stops; when they are equal the recorded ok is returned, so a send
// that failed then fails now.
bool ReplayBus::set(int device, std::span<const std::uint8_t> report) {
  if (!attached(device) || failed()) return false;
  if (options_.mode == Mode::Lenient) return lenientSet(device, report);
  advance(true);
  const Event* next = nextEvent();
  const std::string sent = transferText(Kind::Set, device, report);
  if (!next || next->kind != Kind::Set || next->device != device ||
      !std::equal(report.begin(), report.end(), next->bytes.begin(), next->bytes.end())) {
    fail(nextText(next) + ": expected that, the program sent " + sent);
    return false;
  }
  ++next_;
  ++transfers_;
  paceFor(*next);
  const bool ok = next->ok;
  // This may play the record's end and unplug the device, but the transfer itself still gives its
  // recorded result.
  advance();
  return ok;
}

bool ReplayBus::get(int device, std::span<std::uint8_t> report) {
  if (!attached(device) || failed()) return false;
  if (options_.mode == Mode::Lenient) return lenientGet(device, report);
  advance(true);
  const Event* next = nextEvent();
  // The sizes are compared and an empty buffer refused first, so both [0] exist when the report
  // IDs are compared. A 65-byte read against 33 recorded bytes stops the replay, whatever its ID.
  if (!next || next->kind != Kind::Get || next->device != device ||
      next->bytes.size() != report.size() || report.empty() || next->bytes[0] != report[0]) {
    fail(nextText(next) + ": expected that, the program read " +
         transferText(Kind::Get, device, report.first(std::min<std::size_t>(report.size(), 1))) +
         " of " + std::to_string(report.size()) + " bytes");
    return false;
  }
  ++next_;
  ++transfers_;
  paceFor(*next);
  const bool ok = next->ok;
  // After a recorded failure the caller's buffer is left as it was.
  if (ok) std::copy(next->bytes.begin(), next->bytes.end(), report.begin());
  advance();
  return ok;
}

}  // namespace zk::sim
