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

// The bounds of what a record holds, which the reader holds a file to:
// a report or a descriptor is at most HID's 4,096 bytes; a line at most one
// of those in hex and the rest of its event (the recorder cuts a system's
// error text and a path to fit); a file at most many whole updates (one is
// about 1.5 MB).
inline constexpr std::size_t kMaxReportBytes = 4096;
inline constexpr std::size_t kMaxTextBytes = 256;   // an error text, before escaping
inline constexpr std::size_t kMaxPathBytes = 1024;  // an interface's path, before escaping
inline constexpr std::size_t kMaxLineBytes = 2 * kMaxReportBytes + 1024;
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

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
  // Where the reader found the header's lines, by their first word
  // ("image-sha256", "device", ...), for messages that name the line.
  std::map<std::string, std::size_t, std::less<>> headerLines = {};
};

// One event as its line, without the line break.
std::string formatEvent(const Event& event);
// The header's lines, each with its line break.
std::string formatHeader(const Header& header);

// The whole text of a record; none with `error` naming the line ("line 12:
// ...") for a text that is not a whole record: a line cut off or longer
// than a record's line can be, a report whose bytes do not match its
// length, an unknown field or event, events out of order.
std::optional<Record> parseRecord(std::string_view text, std::string& error);
// The record in the file `path`, with `error` saying "PATH: why" when it is
// none: also a path that names no regular file (a folder, a FIFO, a
// device) and a file over kMaxRecordBytes, refused before it is read.
std::optional<Record> readRecord(const std::string& path, std::string& error);

// Hex digits of `bytes`, two a byte, lower case.
std::string hex(std::span<const std::uint8_t> bytes);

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
  // A write or a flush failed (the disk is full, the file is gone): from
  // then on nothing more is written, and a file made by create() is cut
  // back to its last whole line, so that it stays a record cut after
  // eventsWritten().
  bool failed() const;
  // The system's word on the failure ("No space left on device").
  std::string failure() const;
  const std::string& path() const { return path_; }
  std::uint64_t events() const;
  // Events known to be on the disk: those of the last flush that worked.
  std::uint64_t eventsWritten() const;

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
  void flushLocked();        // under the lock
  void failLocked(int error);

  Clock clock_;
  std::int64_t origin_ = 0;
  bool keepSerial_ = false;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;  // of a file made by create()
  bool failed_ = false;
  std::string failure_;
  // Lines not yet handed to the file, and what the file is known to hold.
  std::string pending_;
  std::uint64_t written_ = 0;
  std::uint64_t writtenBytes_ = 0;
  std::int64_t lastFlushUs_ = 0;
  std::uint64_t events_ = 0;
  int devices_ = 0;
  // The last command sent to each device, to know a serial number's answer.
  std::map<int, std::uint8_t> lastCommand_;
};

}  // namespace zk::record
