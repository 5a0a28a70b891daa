#include "hid/hid_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace zk::record {
namespace {

constexpr const char* kKindNames[] = {"arrive", "open", "remove", "set", "get", "input"};

const char* kindName(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

// Blanks, '%', '=' and anything outside printable ASCII as %XX, so that a
// value stays one token of its line.
std::string escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '%' || c == '=') {
      out += '%';
      out += kDigits[u >> 4];
      out += kDigits[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

template <typename T>
bool number(std::string_view text, T& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && at == end && !text.empty();
}

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

void AnswerMasker::pass(Event& event) {
  if (event.kind == Kind::Set && event.bytes.size() > mask_.commandByte)
    lastCommand_[event.device] = event.bytes[mask_.commandByte];
  if (event.kind != Kind::Get || !event.ok) return;
  const auto last = lastCommand_.find(event.device);
  if (last == lastCommand_.end() || last->second != mask_.command) return;
  for (std::size_t i = mask_.first; i < mask_.first + mask_.count && i < event.bytes.size(); ++i)
    event.bytes[i] = kMaskedSerialByte;
}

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

std::string formatEvent(const Event& event) {
  std::string line = std::to_string(event.number) + " " + std::to_string(event.timeUs) + " " +
                     kindName(event.kind) + " dev=" + std::to_string(event.device);
  const auto result = [&] {
    if (event.ok) return std::string(" result=ok");
    return event.error.empty() ? std::string(" result=fail")
                               : " result=fail:" + escape(event.error);
  };
  switch (event.kind) {
    case Kind::Arrive:
      line += " vid=" + hex4(event.vendorId) + " pid=" + hex4(event.productId) +
              " path=" + escape(event.path);
      break;
    case Kind::Open:
      if (!event.ok) {
        line += result();
        break;
      }
      line += " feature=" + std::to_string(event.featureLength) +
              " input=" + std::to_string(event.inputLength) +
              " output=" + std::to_string(event.outputLength) +
              " descriptor=" + (event.descriptor.empty() ? "-" : hex(event.descriptor));
      break;
    case Kind::Remove: break;
    case Kind::Set:
    case Kind::Get:
      line += " len=" + std::to_string(event.bytes.size()) + " data=" + hex(event.bytes) +
              result() + " us=" + std::to_string(event.durationUs);
      break;
    case Kind::Input:
      line += " len=" + std::to_string(event.bytes.size()) + " data=" + hex(event.bytes);
      break;
  }
  return line;
}

namespace {

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) out.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return out;
}

// Parses one event line; an empty string when it is sound, else why not.
std::string parseEvent(std::string_view line, Event& event) {
  const std::vector<std::string_view> t = tokens(line);
  if (t.size() < 4) return "an event needs a number, a time, a kind and dev=";
  if (!number(t[0], event.number)) return "'" + std::string(t[0]) + "' is no event number";
  if (!number(t[1], event.timeUs) || event.timeUs < 0)
    return "'" + std::string(t[1]) + "' is no time in microseconds";
  const auto* name = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                  [&](const char* n) { return t[2] == n; });
  if (name == std::end(kKindNames)) return "unknown event '" + std::string(t[2]) + "'";
  event.kind = static_cast<Kind>(name - std::begin(kKindNames));

  std::map<std::string_view, std::string_view> fields;
  std::vector<std::string_view> order;
  for (std::size_t i = 3; i < t.size(); ++i) {
    const std::size_t eq = t[i].find('=');
    if (eq == std::string_view::npos || eq == 0)
      return "'" + std::string(t[i]) + "' is no field (key=value)";
    const std::string_view key = t[i].substr(0, eq);
    if (!fields.emplace(key, t[i].substr(eq + 1)).second)
      return "field '" + std::string(key) + "' twice";
    order.push_back(key);
  }
  std::vector<std::string_view> allowed = {"dev"};
  std::vector<std::string_view> required = {"dev"};
  switch (event.kind) {
    case Kind::Arrive: required = allowed = {"dev", "vid", "pid", "path"}; break;
    case Kind::Open: allowed = {"dev", "feature", "input", "output", "descriptor", "result"}; break;
    case Kind::Remove: break;
    case Kind::Set:
    case Kind::Get: required = allowed = {"dev", "len", "data", "result", "us"}; break;
    case Kind::Input: required = allowed = {"dev", "len", "data"}; break;
  }
  for (std::string_view key : order) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return "unknown field '" + std::string(key) + "' in a " + name[0] + " event";
  }
  for (std::string_view key : required) {
    if (fields.count(key) == 0)
      return "a " + std::string(*name) + " event without " + std::string(key) + "=";
  }
  if (!number(fields["dev"], event.device) || event.device < 1)
    return "dev=" + std::string(fields["dev"]) + " is no attachment number";

  const auto parseResult = [&](std::string_view value) -> std::string {
    if (value == "ok") {
      event.ok = true;
      return {};
    }
    if (value == "fail" || value.starts_with("fail:")) {
      event.ok = false;
      if (value.size() > 5) {
        auto text = unescape(value.substr(5));
        if (!text) return "result=" + std::string(value) + " is badly escaped";
        event.error = *text;
      }
      return {};
    }
    return "result=" + std::string(value) + " is neither ok nor fail";
  };
  const auto parseBytes = [&]() -> std::string {
    std::size_t length = 0;
    if (!number(fields["len"], length) || length > kMaxReportBytes)
      return "len=" + std::string(fields["len"]) + " is no length (at most " +
             std::to_string(kMaxReportBytes) + ")";
    auto bytes = unhex(fields["data"]);
    if (!bytes) return "data= is no hex";
    if (bytes->size() != length)
      return "data= holds " + std::to_string(bytes->size()) + " bytes, len= says " +
             std::to_string(length);
    event.bytes = std::move(*bytes);
    return {};
  };

  switch (event.kind) {
    case Kind::Arrive: {
      unsigned vid = 0;
      unsigned pid = 0;
      if (!number(fields["vid"], vid, 16) || vid > 0xFFFF) return "vid= is no 16-bit hex number";
      if (!number(fields["pid"], pid, 16) || pid > 0xFFFF) return "pid= is no 16-bit hex number";
      event.vendorId = static_cast<std::uint16_t>(vid);
      event.productId = static_cast<std::uint16_t>(pid);
      auto path = unescape(fields["path"]);
      if (!path) return "path= is badly escaped";
      event.path = *path;
      break;
    }
    case Kind::Open:
      if (fields.count("result")) {
        if (auto why = parseResult(fields["result"]); !why.empty()) return why;
        if (event.ok) return "an open that worked gives its lengths, not result=";
        if (fields.size() > 2) return "a failed open gives nothing but result=";
        break;
      }
      for (auto [key, value] :
           {std::pair{"feature", &event.featureLength}, std::pair{"input", &event.inputLength},
            std::pair{"output", &event.outputLength}}) {
        if (fields.count(key) == 0) return std::string("an open event without ") + key + "=";
        if (!number(fields[key], *value) || *value < -1)
          return std::string(key) + "=" + std::string(fields[key]) + " is no length";
      }
      if (fields.count("descriptor") == 0) return "an open event without descriptor=";
      if (fields["descriptor"] != "-") {
        auto bytes = unhex(fields["descriptor"]);
        if (!bytes) return "descriptor= is no hex";
        if (bytes->size() > kMaxReportBytes)
          return "descriptor= holds more than " + std::to_string(kMaxReportBytes) + " bytes";
        event.descriptor = std::move(*bytes);
      }
      break;
    case Kind::Remove: break;
    case Kind::Set:
    case Kind::Get:
      if (auto why = parseBytes(); !why.empty()) return why;
      if (auto why = parseResult(fields["result"]); !why.empty()) return why;
      if (!number(fields["us"], event.durationUs) || event.durationUs < 0)
        return "us=" + std::string(fields["us"]) + " is no duration";
      break;
    case Kind::Input:
      if (auto why = parseBytes(); !why.empty()) return why;
      if (event.bytes.empty()) return "an input report of no bytes";
      break;
  }
  return {};
}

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
      if (rest.size() > kMaxLineBytes)
        return fail("longer than the " + std::to_string(kMaxLineBytes) +
                    " bytes a line of a record can have");
      return fail("cut off in the middle (no line break)");
    }
    std::string_view line = rest.substr(0, length);
    at += length + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes)
      return fail("longer than the " + std::to_string(kMaxLineBytes) +
                  " bytes a line of a record can have");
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
        for (const char* key :
             {"program", "image-sha256", "system", "backend", "device", "serial"}) {
          if (seen.count(key) == 0) return fail(std::string("the header has no ") + key + " line");
        }
        inEvents = true;
      }
      Event event;
      event.line = lineNumber;
      if (auto why = parseEvent(line, event); !why.empty()) return fail(why);
      const std::uint64_t expected = record.events.size() + 1;
      if (event.number != expected)
        return fail("event " + std::to_string(event.number) + " where event " +
                    std::to_string(expected) + " belongs");
      if (!record.events.empty() && event.timeUs < record.events.back().timeUs)
        return fail("time goes back");
      record.events.push_back(std::move(event));
      continue;
    }
    if (inEvents) return fail("a header line among the events");
    if (auto why = parseHeaderLine(line, record.header, seen); !why.empty()) return fail(why);
    record.headerLines[std::string(tokens(line)[0])] = lineNumber;
  }
  if (!inEvents) {
    for (const char* key : {"program", "image-sha256", "system", "backend", "device", "serial"}) {
      if (seen.count(key) == 0) return fail(std::string("the header has no ") + key + " line");
    }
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
