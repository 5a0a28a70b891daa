#include "hid/hid_record.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "hid/record_events.h"
#include "hid/record_text.h"

namespace zk::record {

void AnswerMasker::pass(Event& event) {
  if (event.kind == Kind::Set && event.bytes.size() > mask_.commandByte)
    lastCommand_[event.device] = event.bytes[mask_.commandByte];
  if (event.kind != Kind::Get || !event.ok) return;
  const auto last = lastCommand_.find(event.device);
  if (last == lastCommand_.end() || last->second != mask_.command) return;
  for (std::size_t i = mask_.first; i < mask_.first + mask_.count && i < event.bytes.size(); ++i)
    event.bytes[i] = kMaskedSerialByte;
}

// The text fields must not be empty: an empty one leaves no token on its line, and parseHeaderLine
// then refuses the line for a missing argument. The checksum goes in unescaped because the reader
// wants 64 plain hex digits. The closing line starts with '#', so parseRecord skips it.
std::string formatHeader(const Header& header) {
  std::string text(kFirstLine);
  text += "\nprogram " + escape(header.program) + " " + escape(header.version);
  text += "\nimage-sha256 " + header.imageSha256;
  text += "\nsystem " + escape(header.system);
  text += "\nbackend " + escape(header.backend);
  text += "\ndevice vid=" + hex4(header.vendorId) + " pid=" + hex4(header.productId);
  text += std::string("\nserial ") + (header.serialKept ? "kept" : "masked");
  text += "\n# event time-us kind dev=attachment fields...\n";
  return text;
}

namespace {

// Takes the fields in any order but each only once; `seen` collects their keys, and parseRecord
// uses it afterwards to check that none is missing.
std::string parseHeaderLine(std::string_view line, Header& header, std::set<std::string>& seen) {
  const std::vector<std::string_view> t = tokens(line);
  if (t.empty()) return "an empty line";
  const std::string key(t[0]);
  if (!seen.insert(key).second) return "header field '" + key + "' twice";
  const auto arguments = [&](std::size_t count) { return t.size() == count + 1; };
  if (key == "program") {
    if (!arguments(2)) return "program takes a name and a version";
    auto name = unescape(t[1]);
    auto version = unescape(t[2]);
    if (!name || !version) return "program: badly escaped";
    header.program = *name;
    header.version = *version;
  } else if (key == "image-sha256") {
    if (!arguments(1) || t[1].size() != 64 || !unhex(t[1]))
      return "image-sha256 takes 64 hex digits";
    header.imageSha256 = std::string(t[1]);
  } else if (key == "system" || key == "backend") {
    if (!arguments(1)) return key + " takes one word";
    auto value = unescape(t[1]);
    if (!value) return key + ": badly escaped";
    (key == "system" ? header.system : header.backend) = *value;
  } else if (key == "serial") {
    if (!arguments(1) || (t[1] != "kept" && t[1] != "masked")) return "serial is kept or masked";
    header.serialKept = t[1] == "kept";
  } else if (key == "device") {
    unsigned vid = 0;
    unsigned pid = 0;
    // The prefix tests must come before substr(4), which throws on a token shorter than four
    // characters; || stops at the first test that fails.
    if (!arguments(2) || !t[1].starts_with("vid=") || !t[2].starts_with("pid=") ||
        !number(t[1].substr(4), vid, 16) || !number(t[2].substr(4), pid, 16) || vid > 0xFFFF ||
        pid > 0xFFFF)
      return "device takes vid=XXXX pid=XXXX";
    header.vendorId = static_cast<std::uint16_t>(vid);
    header.productId = static_cast<std::uint16_t>(pid);
  } else {
    return "unknown header field '" + key + "'";
  }
  return {};
}

// Why a record whose events begin here is refused: the first header line
// it lacks; empty when it has them all.
std::string headerWithout(const std::set<std::string>& seen) {
  for (const char* key : {"program", "image-sha256", "system", "backend", "device", "serial"}) {
    if (seen.count(key) == 0) return std::string("the header has no ") + key + " line";
  }
  return {};
}

// Reads `line` as the record's next event; why not when it is none.
std::string appendEvent(Record& record, std::string_view line, std::size_t lineNumber) {
  Event event;
  event.line = lineNumber;
  if (auto why = parseEvent(line, event); !why.empty()) return why;
  const std::uint64_t expected = record.events.size() + 1;
  if (event.number != expected)
    return "event " + std::to_string(event.number) + " where event " + std::to_string(expected) +
           " belongs";
  if (!record.events.empty() && event.timeUs < record.events.back().timeUs) return "time goes back";
  record.events.push_back(std::move(event));
  return {};
}

}  // namespace

std::optional<Record> parseRecord(std::string_view text, std::string& error) {
  Record record;
  std::set<std::string> seen;
  bool inEvents = false;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  const auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  const std::string notARecord =
      "not a zk19 HID record (the first line must be \"" + std::string(kFirstLine) + "\")";
  const std::string tooLong =
      "longer than the " + std::to_string(kMaxLineBytes) + " bytes a line of a record can have";
  if (text.empty()) {
    error = "empty: " + notARecord;
    return std::nullopt;
  }
  while (at < text.size()) {
    ++lineNumber;
    // Looked for no further than a line can reach.
    const std::string_view rest = text.substr(at, kMaxLineBytes + 2);
    const std::size_t length = rest.find('\n');
    if (length == std::string_view::npos) {
      if (lineNumber == 1 && !rest.starts_with(kFirstLine)) {
        error = notARecord;
        return std::nullopt;
      }
      if (rest.size() > kMaxLineBytes) return fail(tooLong);
      return fail("cut off in the middle (no line break)");
    }
    std::string_view line = rest.substr(0, length);
    at += length + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) return fail(tooLong);
    if (lineNumber == 1) {
      if (line != kFirstLine) {
        error = notARecord;
        return std::nullopt;
      }
      continue;
    }
    if (line.starts_with('#') || line.empty()) continue;
    if (line[0] >= '0' && line[0] <= '9') {
      if (!inEvents) {
        if (auto why = headerWithout(seen); !why.empty()) return fail(why);
        inEvents = true;
      }
      if (auto why = appendEvent(record, line, lineNumber); !why.empty()) return fail(why);
      continue;
    }
    if (inEvents) return fail("a header line among the events");
    if (auto why = parseHeaderLine(line, record.header, seen); !why.empty()) return fail(why);
    record.headerLines[std::string(tokens(line)[0])] = lineNumber;
  }
  if (!inEvents) {
    if (auto why = headerWithout(seen); !why.empty()) return fail(why);
  }
  return record;
}

std::optional<Record> readRecord(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    error = "the name is empty";
    return std::nullopt;
  }
  const auto refuse = [&](const std::string& why) {
    error = path + ": " + why;
    return std::nullopt;
  };
  // What the name is, before anything is opened: a FIFO would block the
  // open, a device never end.
  std::error_code failure;
  const fs::path file = fs::u8path(path);
  const fs::file_status status = fs::status(file, failure);
  if (failure) return refuse(failure.message());
  switch (status.type()) {
    case fs::file_type::regular: break;
    case fs::file_type::directory: return refuse("a folder, not a record");
    case fs::file_type::fifo: return refuse("a FIFO, not a regular file");
    case fs::file_type::character:
    case fs::file_type::block: return refuse("a device, not a regular file");
    case fs::file_type::socket: return refuse("a socket, not a regular file");
    default: return refuse("not a regular file");
  }
  const auto tooLong = [&](const std::string& size) {
    return refuse(size + " bytes, more than the " + std::to_string(kMaxRecordBytes) +
                  " a record may have");
  };
  const std::uintmax_t size = fs::file_size(file, failure);
  if (!failure && size > kMaxRecordBytes) return tooLong(std::to_string(size));
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return refuse("cannot be read");
  // Read to the bound, whatever the size said (a file that grows, or one
  // of the kernel's that says 0).
  std::string text;
  char chunk[1 << 16];
  while (stream && text.size() <= kMaxRecordBytes) {
    stream.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(stream.gcount()));
  }
  if (text.size() > kMaxRecordBytes) return tooLong("over " + std::to_string(kMaxRecordBytes));
  if (stream.bad()) return refuse("cannot be read");
  auto record = parseRecord(text, error);
  if (!record) error = path + ": " + error;
  return record;
}

}  // namespace zk::record
