// Records of the core on the simulated device, replayed through the core
// on a ReplayBus with the rig's rules watching: strict replays give the
// same outcome and the same bytes, the first difference is named, a
// lenient replay serves another image, and a record cut after any event
// replays to its end and then behaves as an unplug.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "device_contract.h"
#include "hid/hid_record.h"
#include "kept_records.h"
#include "platform/qt/sha256.h"
#include "replay_rig.h"
#include "test_images.h"
#include "texts.h"
#include "update/firmware_image.h"

namespace zk::test {
namespace {

using record::Kind;
using sim::ReplayBus;

record::Record parsed(const std::string& text) {
  std::string error;
  auto record = record::parseRecord(text, error);
  EXPECT_TRUE(record) << error;
  return record ? *record : record::Record{};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A record of one device, attached and opened, then the given events
// (numbered from 3).
record::Record parsedOneDevice(const std::vector<std::string>& events) {
  std::vector<std::string> lines = {
      "# zk19 HID record 1",
      "program test 1",
      "image-sha256 " + std::string(64, '0'),
      "system test",
      "backend sim",
      "device vid=ff4d pid=f522",
      "serial masked",
      "1 0 arrive dev=1 vid=ff4d pid=f522 path=x",
      "2 0 open dev=1 feature=25 input=-1 output=-1 descriptor=-",
  };
  lines.insert(lines.end(), events.begin(), events.end());
  return parsed(joined(lines));
}

// The records are made once for the suite: an update takes a while.
const record::Record& cleanUpdate() {
  static const record::Record record = parsed(recordUpdate(FirmwareImage()));
  return record;
}

TEST(Replay, ACleanUpdateReplaysStrictlyWithTheSameOutcomeAndBytes) {
  const record::Record& record = cleanUpdate();
  std::size_t transfers = 0;
  for (const record::Event& event : record.events)
    transfers += event.kind == Kind::Set || event.kind == Kind::Get;
  ASSERT_GT(transfers, 13000u);

  const ReplayOutcome outcome = replayThroughCore(record, FirmwareImage());
  ASSERT_TRUE(outcome.created) << outcome.error;
  EXPECT_EQ(outcome.failure, "");
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.successes, 1) << joined(outcome.log);
  EXPECT_EQ(outcome.transfers, transfers);
  EXPECT_EQ(outcome.clicks, 1u);
  EXPECT_TRUE(outcome.violations.empty()) << joined(outcome.violations);
}

TEST(Replay, TheFirstDifferenceStopsTheReplayAndSaysWhere) {
  record::Record record = cleanUpdate();
  // A firmware block whose byte D3 the program would not send.
  record::Event* changed = nullptr;
  for (record::Event& event : record.events) {
    if (event.kind == Kind::Set && event.bytes[contract::kCommandByte] == contract::kWriteBlock) {
      changed = &event;
      if (event.number > 2000) break;
    }
  }
  ASSERT_NE(changed, nullptr);
  const std::string sent = record::hex(changed->bytes);
  changed->bytes[contract::kD0 + 3] ^= 0x5A;
  const ReplayOutcome outcome = replayThroughCore(record, FirmwareImage());
  ASSERT_TRUE(outcome.created) << outcome.error;
  const std::string where =
      "event " + std::to_string(changed->number) + " (line " + std::to_string(changed->line) + ")";
  EXPECT_NE(outcome.failure.find(where), std::string::npos) << outcome.failure;
  EXPECT_NE(outcome.failure.find("data=" + record::hex(changed->bytes)), std::string::npos)
      << outcome.failure;
  EXPECT_NE(outcome.failure.find("the program sent set dev=1 len=25 data=" + sent),
            std::string::npos)
      << outcome.failure;
  // It then behaves as an unplug: the update stops, no rule breaks.
  EXPECT_EQ(outcome.successes, 0);
  EXPECT_TRUE(outcome.violations.empty()) << joined(outcome.violations);
}

// Strict means every byte and the length: a send with one byte other than
// recorded (the command's too), or shorter or longer, and a read of
// another length or report ID, stop the replay at that event.
TEST(Replay, AStrictReplaySeesEveryByteAndTheLengthOfATransfer) {
  const std::string sent = "000a00fe01" + std::string(38, '0') + "47";
  const record::Record record = parsedOneDevice({
      "3 0 set dev=1 len=25 data=" + sent + " result=ok us=0",
      "4 0 get dev=1 len=25 data=00010000000000000000000000000000000000000000000000 result=ok us=0",
  });
  const std::vector<std::uint8_t> recorded = record.events[2].bytes;
  const auto with = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> bytes = recorded;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> send;
    std::size_t readLength = 25;
    std::uint8_t readId = 0;
    const char* stopsAt;  // null: played to the end
  };
  const std::vector<Case> cases = {
      {"the record's bytes", recorded, 25, 0, nullptr},
      {"another command byte", with(contract::kCommandByte, 0x48), 25, 0, "event 3 (line 10)"},
      {"another report ID", with(0, 0x01), 25, 0, "event 3 (line 10)"},
      {"another last data byte", with(contract::kD0 + 15, 0x01), 25, 0, "event 3 (line 10)"},
      {"a send cut short", std::vector<std::uint8_t>(recorded.begin(), recorded.end() - 1), 25, 0,
       "event 3 (line 10)"},
      {"a longer send",
       [&] {
         auto longer = recorded;
         longer.push_back(0);
         return longer;
       }(),
       25, 0, "event 3 (line 10)"},
      {"a shorter read", recorded, 24, 0, "event 4 (line 11)"},
      {"a read of another report", recorded, 25, 1, "event 4 (line 11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto bus = ReplayBus::create(record, {}, error);
    ASSERT_TRUE(bus) << error;
    bus->start();
    const auto listed = bus->listInterfaces();
    ASSERT_EQ(listed.size(), 1u);
    auto opened = bus->open(listed[0]);
    ASSERT_TRUE(opened.device);
    const bool sentOk = opened.device->SetFeature(c.send);
    std::vector<std::uint8_t> answer(c.readLength, 0);
    answer[0] = c.readId;
    const bool readOk = sentOk && opened.device->GetFeature(answer);
    if (!c.stopsAt) {
      EXPECT_TRUE(readOk);
      EXPECT_FALSE(bus->failed()) << bus->failure();
      EXPECT_TRUE(bus->finished());
      continue;
    }
    EXPECT_FALSE(readOk);
    EXPECT_TRUE(bus->failed());
    EXPECT_TRUE(bus->failure().starts_with(c.stopsAt)) << bus->failure();
    // One line, as the demo prints it.
    EXPECT_EQ(bus->failure().find('\n'), std::string::npos) << bus->failure();
  }
}

// A lenient replay whose program sends only what lies behind the replay's
// place (never the record's next send) stops rather than never ending.
TEST(Replay, ALenientReplayThatTheProgramNoLongerFollowsStops) {
  const std::string poll = "000a00fe01" + std::string(38, '0') + "47";
  const record::Record record = parsedOneDevice({
      "3 0 set dev=1 len=25 data=" + poll + " result=ok us=0",
      "4 0 get dev=1 len=25 data=00010000000000000000000000000000000000000000000000 result=ok us=0",
      "5 0 set dev=1 len=25 data=000a00fe0100000000000000000000000000000000000000"
      "2d result=ok us=0",
  });
  std::string error;
  auto bus = ReplayBus::create(record, {.mode = ReplayBus::Mode::Lenient}, error);
  ASSERT_TRUE(bus) << error;
  bus->start();
  auto opened = bus->open(bus->listInterfaces().at(0));
  ASSERT_TRUE(opened.device);
  const std::vector<std::uint8_t> send = record.events[2].bytes;
  std::vector<std::uint8_t> answer(25, 0);
  for (int i = 0; i <= ReplayBus::kMaxStraySends; ++i) {
    ASSERT_TRUE(opened.device->SetFeature(send)) << "send " << i << ": " << bus->failure();
    ASSERT_TRUE(opened.device->GetFeature(answer)) << "read " << i;
  }
  EXPECT_FALSE(opened.device->SetFeature(send));
  EXPECT_TRUE(bus->finished());
  EXPECT_TRUE(bus->failure().starts_with("event 5 (line 12): ")) << bus->failure();
  EXPECT_NE(bus->failure().find("not reached in 256 sends"), std::string::npos) << bus->failure();
}

TEST(Replay, ARecordOfAnotherDeviceOrImageIsRefusedNamingTheLine) {
  struct Case {
    const char* what;
    std::function<void(record::Record&)> change;
    ReplayBus::Mode mode;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"another device", [](record::Record& r) { r.header.productId = 0xF523; },
       ReplayBus::Mode::Strict, "line 6: a record of device ff4d:f523, not of ff4d:f522"},
      {"another device, leniently", [](record::Record& r) { r.header.vendorId = 0x046D; },
       ReplayBus::Mode::Lenient, "line 6: a record of device 046d:f522"},
      {"another image", [](record::Record& r) { r.header.imageSha256 = std::string(64, '0'); },
       ReplayBus::Mode::Strict, "line 3: made with another image"},
      {"a transfer on a device never opened",
       [](record::Record& r) {
         r.events.erase(std::find_if(r.events.begin(), r.events.end(),
                                     [](const record::Event& e) { return e.kind == Kind::Open; }));
       },
       ReplayBus::Mode::Strict, "which was never opened"},
      {"an open of another device",
       [](record::Record& r) {
         std::find_if(r.events.begin(), r.events.end(), [](const record::Event& e) {
           return e.kind == Kind::Arrive;
         })->productId = 0xF375;
       },
       ReplayBus::Mode::Lenient, "line 10: dev=1 is another device, which the program never opens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record::Record record = cleanUpdate();
    c.change(record);
    const ReplayOutcome outcome = replayThroughCore(record, FirmwareImage(), c.mode);
    EXPECT_FALSE(outcome.created);
    EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
  }
}

TEST(Replay, ALenientReplayServesAnUpdateOfAnotherImage) {
  const std::span<const std::uint8_t> other = ErasedBlocksImage();
  ASSERT_NE(sha256Hex(other), cleanUpdate().header.imageSha256);
  const ReplayOutcome strict = replayThroughCore(cleanUpdate(), other);
  EXPECT_FALSE(strict.created);
  const ReplayOutcome outcome = replayThroughCore(cleanUpdate(), other, ReplayBus::Mode::Lenient);
  ASSERT_TRUE(outcome.created) << outcome.error;
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.successes, 1) << joined(outcome.log);
  EXPECT_TRUE(outcome.violations.empty()) << joined(outcome.violations);
}

}  // namespace
}  // namespace zk::test

namespace zk::test {
namespace {

// Cuts of the clean update after every event, dealt over shards so that
// ctest runs them side by side; the sanitizer build takes every 16th and
// the whole of the update's start and end, where the program changes its
// course.
constexpr int kCutShards = 8;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kCutStride = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kCutStride = 16;
#else
constexpr std::size_t kCutStride = 1;
#endif
#else
constexpr std::size_t kCutStride = 1;
#endif
constexpr std::size_t kCutEdge = 600;

class CutRecord : public ::testing::TestWithParam<int> {};

TEST_P(CutRecord, ReplaysToItsEndAndThenBehavesAsAnUnplug) {
  const record::Record& whole = cleanUpdate();
  const std::size_t events = whole.events.size();
  std::size_t cuts = 0;
  for (std::size_t keep = static_cast<std::size_t>(GetParam()); keep <= events;
       keep += kCutShards) {
    const bool edge = keep < kCutEdge || keep + kCutEdge > events;
    if (!edge && keep % kCutStride != 0) continue;
    record::Record cut = whole;
    cut.events.resize(keep);
    const ReplayOutcome outcome = replayThroughCore(cut, FirmwareImage());
    ++cuts;
    ASSERT_TRUE(outcome.created) << "cut after event " << keep << ": " << outcome.error;
    ASSERT_EQ(outcome.failure, "") << "cut after event " << keep;
    ASSERT_TRUE(outcome.finished) << "cut after event " << keep;
    ASSERT_TRUE(outcome.violations.empty()) << "cut after event " << keep << ":\n"
                                            << joined(outcome.violations);
    ASSERT_LE(outcome.successes, 1) << "cut after event " << keep;
  }
  EXPECT_GT(cuts, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, CutRecord, ::testing::Range(0, kCutShards),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param + 1) + "of" +
                                  std::to_string(kCutShards);
                         });

}  // namespace
}  // namespace zk::test

namespace zk::test {
namespace {

// The records of the demo kept in tests/records/, made by
// scripts/make-records.sh: each replays strictly through the core with
// the outcome its maker logged, the rules kept. A change of what the
// program sends shows here as the first difference; the records are then
// made anew and the difference read in review.
std::vector<std::string> keptRecords() { return recordNamesIn(ZK_RECORDS_DIR); }

record::Record keptRecord(const std::string& name, std::string* text = nullptr) {
  std::ifstream file(std::string(ZK_RECORDS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream read;
  read << file.rdbuf();
  if (text) *text = read.str();
  return parsed(read.str());
}

// The image a record was made with, whatever image this build carries.
std::span<const std::uint8_t> imageOf(const record::Record& record) {
  const std::span<const std::uint8_t> image = ImageWithSha256(record.header.imageSha256);
  EXPECT_FALSE(image.empty()) << "no test image has SHA-256 " << record.header.imageSha256;
  return image;
}

class KeptRecord : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptRecord, ReplaysStrictlyThroughTheCoreWithTheLoggedOutcome) {
  std::string text;
  const record::Record record = keptRecord(GetParam(), &text);
  const ReplayOutcome outcome = replayThroughCore(record, imageOf(record));
  ASSERT_TRUE(outcome.created) << outcome.error;
  EXPECT_EQ(outcome.failure, "");
  EXPECT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.violations.empty()) << joined(outcome.violations);
  // The log as the demo had it, then what the replay's end adds (its
  // unplug).
  const std::vector<std::string> logged = loggedLines(text);
  ASSERT_FALSE(logged.empty());
  ASSERT_GE(outcome.log.size(), logged.size()) << joined(outcome.log);
  EXPECT_EQ(std::vector<std::string>(outcome.log.begin(), outcome.log.begin() + logged.size()),
            logged)
      << joined(outcome.log);
  EXPECT_EQ(outcome.clicks, 1u);
}

// Leniently, on the record's own image and on another, each record plays
// to its end as strictly: the same log, the same status line and serial
// number shown, the update clicked once where the record has it.
TEST_P(KeptRecord, ReplaysLenientlyOnItsOwnImageAndAnotherAsStrictly) {
  std::string text;
  const record::Record record = keptRecord(GetParam(), &text);
  const std::vector<std::string> logged = loggedLines(text);
  const std::span<const std::uint8_t> own = imageOf(record);
  const ReplayOutcome strict = replayThroughCore(record, own);
  ASSERT_EQ(strict.failure, "");
  const std::span<const std::uint8_t> other =
      own.data() == ErasedBlocksImage().data() ? TestPatternImage() : ErasedBlocksImage();
  for (const auto& [what, image] : {std::pair{"its own image", own}, std::pair{"another", other}}) {
    SCOPED_TRACE(what);
    const ReplayOutcome outcome = replayThroughCore(record, image, ReplayBus::Mode::Lenient);
    ASSERT_TRUE(outcome.created) << outcome.error;
    EXPECT_EQ(outcome.failure, "");
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.clicks, 1u);
    EXPECT_TRUE(outcome.violations.empty()) << joined(outcome.violations);
    // The log as logged, then the replay's unplug (which an input report's
    // thread may still hold up).
    ASSERT_GE(outcome.log.size(), logged.size()) << joined(outcome.log);
    EXPECT_EQ(std::vector<std::string>(outcome.log.begin(), outcome.log.begin() + logged.size()),
              logged)
        << joined(outcome.log);
    EXPECT_EQ(outcome.shown, strict.shown) << joined(outcome.shown);
  }
}

std::string rowName(const std::string& record) {
  std::string name = record.substr(0, record.find('.'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Records, KeptRecord, ::testing::ValuesIn(keptRecords()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return rowName(info.param);
                         });

// The records that stop short of a whole update (a fault the update meets
// at once, an unplug, an input report) are cut after every event.
// A row of the kept records' suite that takes its record by name, not as
// a parameter, so that it can be listed for some records only.
class CutAfterEveryEvent final : public KeptRecord {
 public:
  explicit CutAfterEveryEvent(std::string name) : name_(std::move(name)) {}
  void TestBody() override {
    const record::Record whole = keptRecord(name_);
    const std::span<const std::uint8_t> image = imageOf(whole);
    for (std::size_t keep = 0; keep <= whole.events.size(); ++keep) {
      record::Record cut = whole;
      cut.events.resize(keep);
      const ReplayOutcome outcome = replayThroughCore(cut, image);
      ASSERT_TRUE(outcome.created) << "cut after event " << keep << ": " << outcome.error;
      ASSERT_EQ(outcome.failure, "") << "cut after event " << keep;
      ASSERT_TRUE(outcome.violations.empty()) << "cut after event " << keep << ":\n"
                                              << joined(outcome.violations);
    }
  }

 private:
  std::string name_;
};

// Listed, under the name of the kept records' rows, only for the records
// of fewer events than a whole update's: those CutRecord's shards cut.
const bool kCutsRegistered = [] {
  for (const std::string& name : keptRecords()) {
    if (keptRecord(name).events.size() > 3000) continue;
    ::testing::RegisterTest(
        "Records/KeptRecord",
        ("CutAfterEveryEventReplaysToItsEndWithinTheRules/" + rowName(name)).c_str(), nullptr,
        nullptr, __FILE__, __LINE__,
        [name]() -> KeptRecord* { return new CutAfterEveryEvent(name); });
  }
  return true;
}();

}  // namespace
}  // namespace zk::test
