// An event's line, read: the fields of each kind of event and how each is
// read (record_events.cpp, beside the writer of the lines).
#pragma once

#include <string>
#include <string_view>

#include "hid/hid_record.h"

namespace zk::record {

// Reads one event's line into `event`: an empty string when it is sound,
// else why not.
std::string parseEvent(std::string_view line, Event& event);

}  // namespace zk::record
