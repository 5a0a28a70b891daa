// The words a replay tells a mismatch in: a transfer as the record writes
// it, and the event the replay stands at.
#pragma once

#include <span>
#include <string>

#include "hid/hid_record.h"

namespace zk::sim::replay_texts {

using record::Event;
using record::Kind;

inline const char* kindWord(Kind kind) { return kind == Kind::Set ? "set" : "get"; }

inline std::string transferText(Kind kind, int device, std::span<const std::uint8_t> bytes) {
  return std::string(kindWord(kind)) + " dev=" + std::to_string(device) +
         " len=" + std::to_string(bytes.size()) + " data=" + record::hex(bytes);
}

inline std::string eventText(const Event& event) {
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

// The event the replay stands at, or the record's end.
inline std::string nextText(const Event* next) {
  return next ? eventText(*next) : std::string("the end of the record");
}

}  // namespace zk::sim::replay_texts
