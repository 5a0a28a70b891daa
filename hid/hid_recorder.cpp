/*
 * Records a device session by standing between a controller and the real back end: two decorators
 * pass calls on and report what came of them to the Recorder. The recorder makes each report an
 * event under its mutex, numbers it and appends its line to a waiting text, which goes to the file
 * once a flush is due. Attachment numbers tie the lines together: an arrival hands one out, and
 * later opens, transfers, inputs and the removal of that interface carry it. After a failed write,
 * events are still counted but no longer kept.
 */
#include "hid/hid_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

namespace zk::record {
namespace {

std::int64_t steadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An open interface whose transfers and input reports go to the record.
class RecordingDevice final : public HidBackendDevice {
 public:
  RecordingDevice(Recorder& recorder, int device, std::unique_ptr<HidBackendDevice> inner)
      : recorder_(recorder), device_(device), inner_(std::move(inner)) {}

  int FeatureReportByteLength() const override { return inner_->FeatureReportByteLength(); }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return recorded(Kind::Set, report, [&] { return inner_->SetFeature(report); });
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    // The recorded view shares the caller's buffer, so the line shows what the buffer holds after
    // the transfer, not before it.
    return recorded(Kind::Get, report, [&] { return inner_->GetFeature(report); });
  }
  int readInput(std::span<std::uint8_t> buffer) override {
    const int size = inner_->readInput(buffer);
    if (size > 0) recorder_.input(device_, buffer.first(static_cast<std::size_t>(size)));
    return size;
  }
  void cancelInput() override { inner_->cancelInput(); }
  std::vector<std::uint8_t> reportDescriptor() const override { return inner_->reportDescriptor(); }
  int InputReportByteLength() const override { return inner_->InputReportByteLength(); }
  int OutputReportByteLength() const override { return inner_->OutputReportByteLength(); }
  std::string lastError() const override { return inner_->lastError(); }
  bool gone() const override { return inner_->gone(); }

 private:
  // A transfer of the inner device, timed and recorded as it ended.
  template <typename Transfer>
  bool recorded(Kind kind, std::span<const std::uint8_t> report, Transfer transfer) {
    const std::int64_t start = recorder_.now();
    const bool ok = transfer();
    // The line is written at the end but carries the start time, so lines stand in the order
    // transfers ended: one begun at 100 can follow an input report stamped 150.
    recorder_.transfer(device_, kind, report, ok, ok ? std::string() : inner_->lastError(), start);
    return ok;
  }
  Recorder& recorder_;
  const int device_;
  std::unique_ptr<HidBackendDevice> inner_;
};

// The listing compared with the one before it: arrivals and removals of
// interfaces, by identity.
class RecordingBackend final : public HidBackend {
 public:
  RecordingBackend(Recorder& recorder, HidBackend& inner) : recorder_(recorder), inner_(inner) {}

  std::vector<HidInterfaceInfo> listInterfaces() override {
    std::vector<HidInterfaceInfo> present = inner_.listInterfaces();
    std::set<std::string> ids;
    for (const HidInterfaceInfo& info : present) ids.insert(info.id);
    // An identity missing from this listing loses its entry, so an interface that comes back gets
    // a new number and counts as another attachment.
    for (auto it = known_.begin(); it != known_.end();) {
      if (ids.count(it->first) == 0) {
        recorder_.removed(it->second);
        it = known_.erase(it);
      } else {
        ++it;
      }
    }
    for (const HidInterfaceInfo& info : present) {
      // Two entries with the same id make one arrival, as the first has already put it in the map.
      if (known_.count(info.id) == 0) known_[info.id] = recorder_.arrived(info);
    }
    return present;
  }

  HidOpenResult open(const HidInterfaceInfo& info) override {
    auto known = known_.find(info.id);
    // An interface opened without having been listed is announced here, so that its arrive line
    // stands before its open line.
    const int device =
        known != known_.end() ? known->second : (known_[info.id] = recorder_.arrived(info));
    HidOpenResult result = inner_.open(info);
    // The real device is described before it moves into its wrapper; a null pointer tells the
    // recorder that the open failed.
    recorder_.opened(device, result.device.get(), result.error);
    if (result.device) {
      result.device =
          std::make_unique<RecordingDevice>(recorder_, device, std::move(result.device));
    }
    return result;
  }

 private:
  Recorder& recorder_;
  HidBackend& inner_;
  std::map<std::string, int> known_;  // identity -> attachment number
};

}  // namespace

std::unique_ptr<Recorder> Recorder::create(const std::string& path, const Header& header,
                                           const AnswerMask& mask, std::string& error,
                                           Clock clock) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto recorder = std::make_unique<Recorder>(file, header, mask, std::move(clock));
  // Needed before the first flush: failLocked() cuts a file back only when it knows the path.
  recorder->path_ = path;
  recorder->flush();
  if (recorder->failed()) {
    error = path + ": the header cannot be written (" + recorder->failure() + ")";
    return nullptr;
  }
  return recorder;
}

Recorder::Recorder(std::FILE* file, const Header& header, const AnswerMask& mask, Clock clock)
    : clock_(clock ? std::move(clock) : Clock(steadyMicroseconds)), file_(file) {
  if (!header.serialKept) masker_.emplace(mask);
  // now() counts from this moment, whatever the clock's own origin.
  origin_ = clock_();
  // The recorder keeps the lines itself until a flush: with no buffer of
  // the stream's own, nothing reaches the file after a failure.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  pending_ = formatHeader(header);
}

Recorder::~Recorder() {
  flush();
  std::fclose(file_);
}

std::unique_ptr<HidBackend> Recorder::wrap(HidBackend& inner) {
  return std::make_unique<RecordingBackend>(*this, inner);
}

void Recorder::flush() {
  std::lock_guard lock(mutex_);
  flushLocked();
}

// The lines go to the file whole, and only after a flush that worked are
// they taken as on the disk: a failure cuts the file back to that point.
void Recorder::flushLocked() {
  // Set even when nothing waits, so the interval in write() runs from the last attempt, not from
  // the last line written.
  lastFlushUs_ = now();
  if (failed_ || pending_.empty()) return;
  // Cleared so that a failure which sets no errno is not explained by an older one; failLocked()
  // then uses its own words.
  errno = 0;
  const std::size_t taken = std::fwrite(pending_.data(), 1, pending_.size(), file_);
  if (taken != pending_.size() || std::fflush(file_) != 0) {
    // The file keeps the whole lines it took; what it took of the next is
    // cut off.
    const int error = errno;
    // Finds the last line break among the bytes taken. With "7 a\n8 b\n" waiting and 6 bytes
    // taken, the search starts at index 5 and finds index 3: one event and 4 bytes count as
    // written, and the started "8 " is cut off.
    const std::size_t whole = pending_.rfind('\n', taken == 0 ? 0 : taken - 1);
    if (whole != std::string::npos && taken > 0) {
      for (std::size_t at = 0; at <= whole; at = pending_.find('\n', at) + 1) {
        // An event's line starts with its number, so the leading digit tells which lines to count.
        if (pending_[at] >= '0' && pending_[at] <= '9') ++written_;
      }
      writtenBytes_ += whole + 1;
    }
    failLocked(error);
    return;
  }
  writtenBytes_ += pending_.size();
  written_ = events_;
  pending_.clear();
}

// Called with the mutex held and after writtenBytes_ is up to date, since that is the length the
// file is cut to. Nothing resets failed_, so later flushes return at once. The cut is an attempt
// only: its own error is ignored.
void Recorder::failLocked(int error) {
  failed_ = true;
  failure_ = error != 0 ? std::strerror(error) : "the write failed";
  pending_.clear();
  pending_.shrink_to_fit();
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::resize_file(std::filesystem::u8path(path_), writtenBytes_, ignored);
  }
}

bool Recorder::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string Recorder::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::uint64_t Recorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::uint64_t Recorder::eventsWritten() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void Recorder::write(Event& event) {
  // Numbered before the failure check, so events() goes on growing after a failure while
  // eventsWritten() stands still.
  event.number = ++events_;
  if (failed_) return;
  pending_ += formatEvent(event);
  pending_ += '\n';
  // With the last flush at 2,500,000, an event stamped 3,499,999 waits and one stamped 3,500,000
  // sends all waiting lines.
  if (event.timeUs - lastFlushUs_ >= kFlushIntervalUs) flushLocked();
}

int Recorder::arrived(const HidInterfaceInfo& info) {
  std::lock_guard lock(mutex_);
  Event event;
  event.timeUs = now();
  event.kind = Kind::Arrive;
  // Numbers start at 1, the lowest that readFields() accepts as dev=.
  event.device = ++devices_;
  event.path = info.path.substr(0, kMaxPathBytes);
  event.vendorId = info.VendorID;
  event.productId = info.ProductID;
  write(event);
  return event.device;
}

void Recorder::removed(int device) {
  std::lock_guard lock(mutex_);
  Event event;
  event.timeUs = now();
  event.kind = Kind::Remove;
  event.device = device;
  write(event);
}

void Recorder::opened(int device, const HidBackendDevice* opened, const std::string& error) {
  std::lock_guard lock(mutex_);
  Event event;
  event.timeUs = now();
  event.kind = Kind::Open;
  event.device = device;
  event.ok = opened != nullptr;
  event.error = error.substr(0, kMaxTextBytes);
  if (opened) {
    event.featureLength = opened->FeatureReportByteLength();
    event.inputLength = opened->InputReportByteLength();
    event.outputLength = opened->OutputReportByteLength();
    event.descriptor = opened->reportDescriptor();
    // Longer than HID allows: not a descriptor to keep.
    if (event.descriptor.size() > kMaxReportBytes) event.descriptor.clear();
  }
  write(event);
}

void Recorder::transfer(int device, Kind kind, std::span<const std::uint8_t> bytes, bool ok,
                        const std::string& error, std::int64_t startUs) {
  std::lock_guard lock(mutex_);
  Event event;
  event.timeUs = startUs;
  // Held at zero or above, because readDuration() refuses a negative value.
  event.durationUs = std::max<std::int64_t>(0, now() - startUs);
  event.kind = kind;
  event.device = device;
  event.bytes.assign(bytes.begin(), bytes.end());
  event.ok = ok;
  event.error = error.substr(0, kMaxTextBytes);
  // The masker gets the event before it is formatted, so what it changes never enters the waiting
  // text. Under the lock it meets the transfers in the order of their lines.
  if (masker_) masker_->pass(event);
  write(event);
}

void Recorder::input(int device, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  Event event;
  event.timeUs = now();
  event.kind = Kind::Input;
  event.device = device;
  // Cut to the most that readReportLength() accepts, so that a longer report still gives a line
  // that can be read back.
  bytes = bytes.first(std::min(bytes.size(), kMaxReportBytes));
  event.bytes.assign(bytes.begin(), bytes.end());
  write(event);
}

}  // namespace zk::record
