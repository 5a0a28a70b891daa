// The format of records of device sessions: every feature-report transfer
// and every notification of the HID layer, one line each, as plain text that
// a person can read and grep (docs/record-format.md); the writer of its
// lines and the reader that a replay parses them with. The recorder that
// writes a session's record is in hid_recorder.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid_device.h"
#include "protocol/answer_mask.h"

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

// Blanks, in a session's events as they come, the answers a record leaves
// out: an answer that worked, read while the last report sent to its
// device named the mask's command, has the mask's bytes (those it has)
// read as kMaskedSerialByte.
class AnswerMasker {
 public:
  explicit AnswerMasker(const AnswerMask& mask) : mask_(mask) {}
  void pass(Event& event);

 private:
  AnswerMask mask_;
  std::map<int, std::uint8_t> lastCommand_;  // of each device
};

}  // namespace zk::record
