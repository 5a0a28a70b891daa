// libFuzzer target: the reader of records (hid/hid_record.h), the
// program's one parser of files that come from outside. Any input is
// refused with a reason or read as a record; a record read is written out
// again line by line (formatHeader, formatEvent) and read back as the same
// record, and a replay bus takes it or refuses it with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hid/hid_record.h"
#include "platform/sim_bus/replay_bus.h"

namespace {

[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule);
  std::abort();
}

std::string written(const zk::record::Record& record) {
  std::string text = zk::record::formatHeader(record.header);
  for (const zk::record::Event& event : record.events)
    text += zk::record::formatEvent(event) + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto record = zk::record::parseRecord(text, error);
  if (!record) {
    if (error.empty()) broken("a refusal without a reason");
    if (error.find('\n') != std::string::npos) broken("a refusal of more than one line");
    return 0;
  }
  const std::string again = written(*record);
  const auto reread = zk::record::parseRecord(again, error);
  if (!reread) broken("a record written out is not read back");
  if (written(*reread) != again) broken("a record written out reads back as another");
  if (reread->events.size() != record->events.size()) broken("events lost on the way");
  for (const zk::record::Event& event : record->events) {
    if (event.bytes.size() > zk::record::kMaxReportBytes ||
        event.descriptor.size() > zk::record::kMaxReportBytes)
      broken("a report longer than a record holds");
  }
  for (const auto mode : {zk::sim::ReplayBus::Mode::Strict, zk::sim::ReplayBus::Mode::Lenient}) {
    std::string why;
    auto bus = zk::sim::ReplayBus::create(*record, {.mode = mode}, why);
    if (!bus && why.empty()) broken("a replay refused without a reason");
  }
  return 0;
}
