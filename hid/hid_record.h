// Records of device sessions: every feature-report transfer and every
// notification of the HID layer, one line each, as plain text that a person
// can read and grep (docs/record-format.md), and the reader that a replay
// parses them with.
//
// The recorder is a decorator of a HidBackend: the controller runs on
// wrap()'s back end, which hands everything to the real one and writes what
// passed. Lines are written as they happen and flushed on the event path
// once a second has passed since the last flush, and by flushIfDue(), which
// the owner calls from a low-rate timer, so that a crash or a power cut
// loses at most the last second. Input reports arrive on the controller's
// reader threads: the recorder takes a lock of its own for every line.
//
// The serial number's answer is masked unless the header keeps it, so that
// a user can send a record without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/hid_device.h"

namespace zk::record {

inline constexpr std::string_view kFirstLine = "# zk19 HID record 1";
// What a masked serial number's bytes read as.
inline constexpr std::uint8_t kMaskedSerialByte = 'X';

struct Header {
  std::string program;      // its name
  std::string version;      // the program's version
  std::string imageSha256;  // of the carried image, 64 hex digits
  std::string system;       // e.g. "linux", "windows"
  std::string backend;      // e.g. "hidraw", "hid.dll", "sim"
  bool serialKept = false;  // the serial number's answer as the device gave it
  // The device the record is of.
  std::uint16_t vendorId = kVendorId;
  std::uint16_t productId = kProductId;
};

enum class Kind { Arrive, Open, Remove, Set, Get, Input };

struct Event {
  std::size_t line = 0;      // where the reader found it (1 is the first line)
  std::uint64_t number = 0;  // 1, 2, ... in the order of the file
  std::int64_t timeUs = 0;   // since the recorder started
  Kind kind = Kind::Arrive;
  int device = 0;  // the attachment, numbered from 1
  // Arrive.
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Open: the lengths (-1 unknown) and the descriptor, or the failure.
  int featureLength = -1;
  int inputLength = -1;
  int outputLength = -1;
  std::vector<std::uint8_t> descriptor;
  // Set, Get, Input: the report. Set: the bytes sent; Get: the answer, or
  // the host's buffer when the read failed.
  std::vector<std::uint8_t> bytes;
  bool ok = true;               // Open, Set, Get
  std::string error;            // the system's word on a failure, if any
  std::int64_t durationUs = 0;  // Set, Get
};

struct Record {
  Header header;
  std::vector<Event> events;
};

// One event as its line, without the line break.
std::string formatEvent(const Event& event);
// The header's lines, each with its line break.
std::string formatHeader(const Header& header);

// The whole text of a record; none with `error` naming the line ("line 12:
// ...") for a text that is not a whole record: a line cut off, a report
// whose bytes do not match its length, an unknown field or event, events
// out of order.
std::optional<Record> parseRecord(std::string_view text, std::string& error);
std::optional<Record> readRecord(const std::string& path, std::string& error);

// Hex digits of `bytes`, two a byte, lower case.
std::string hex(std::span<const std::uint8_t> bytes);
// The SHA-256 of `bytes` in hex, as a header names the image by.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

class Recorder {
 public:
  // Microseconds since some fixed moment, never going back.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kFlushIntervalUs = 1'000'000;

  // Creates (or empties) the file and writes the header; null, with why in
  // `error`, when the file cannot be written. Without a clock, the steady
  // clock.
  static std::unique_ptr<Recorder> create(const std::string& path, const Header& header,
                                          std::string& error, Clock clock = {});
  // Writes to `file`, which it closes at the end (for tests: a memory
  // stream).
  Recorder(std::FILE* file, const Header& header, Clock clock = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A back end that records what passes through `inner`; both must
  // outlive what the controller opened through it.
  std::unique_ptr<HidBackend> wrap(HidBackend& inner);

  // Flushes when lines have waited since the last flush: for a timer of
  // the owner (twice a second or so).
  void flushIfDue();
  void flush();
  // A write or a flush failed (the disk is full, the file is gone).
  bool failed() const;
  std::uint64_t events() const;

  // ---- What the decorators call; also for tests. Times are taken here.
  int arrived(const HidInterfaceInfo& info);
  void removed(int device);
  void opened(int device, const HidBackendDevice* opened, const std::string& error);
  // A transfer that started at `startUs` (of now()) and has just ended.
  void transfer(int device, Kind kind, std::span<const std::uint8_t> bytes, bool ok,
                const std::string& error, std::int64_t startUs);
  void input(int device, std::span<const std::uint8_t> bytes);
  std::int64_t now() const { return clock_() - origin_; }

 private:
  void write(Event& event);  // under the lock

  Clock clock_;
  std::int64_t origin_ = 0;
  bool keepSerial_ = false;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  bool pending_ = false;  // lines written since the last flush
  std::int64_t lastFlushUs_ = 0;
  std::uint64_t events_ = 0;
  int devices_ = 0;
  // The last command sent to each device, to know a serial number's answer.
  std::map<int, std::uint8_t> lastCommand_;
};

}  // namespace zk::record
