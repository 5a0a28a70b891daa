#include "replay_rig.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "device_contract.h"
#include "hid/hid_recorder.h"
#include "platform/qt/sha256.h"
#include "protocol/device_map.h"

namespace zk::test {
namespace {

constexpr int kStepLimit = 4000;

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The replay on its path (none: the bus itself) with the rig.
ReplayOutcome replayOn(const ReplayPath* through, const record::Record& record,
                       std::span<const std::uint8_t> image, sim::ReplayBus::Mode mode);

}  // namespace

std::vector<std::string> loggedLines(const std::string& recordText) {
  std::vector<std::string> lines;
  std::istringstream in(recordText);
  for (std::string line; std::getline(in, line);) {
    // The prefix is six characters and must open the line: "# log abc" gives "abc".
    if (line.rfind("# log ", 0) == 0) lines.push_back(line.substr(6));
  }
  return lines;
}

record::Header testRecordHeader(std::span<const std::uint8_t> image, bool keepSerial) {
  return {.program = "zk19-core-rig",
          .version = "test",
          .imageSha256 = sha256Hex(image),
          .system = "test",
          .backend = "sim",
          .serialKept = keepSerial};
}

std::string recordOf(std::span<const std::uint8_t> image,
                     const std::function<void(CoreRig&)>& drive) {
  char name[] = "/tmp/zk-rig-record-XXXXXX";
  const int fd = ::mkstemp(name);
  ::close(fd);
  {
    std::string error;
    auto recorder =
        record::Recorder::create(name, testRecordHeader(image), kSerialAnswerMask, error);
    if (!recorder) throw std::runtime_error(error);
    auto rig = std::make_unique<CoreRig>(image);
    auto backend = recorder->wrap(rig->bus);
    rig->source = backend.get();
    drive(*rig);
    rig.reset();  // its controller closes what it opened through the recorder
  }
  std::string text = fileText(name);
  std::filesystem::remove(name);
  return text;
}

std::string recordUpdate(std::span<const std::uint8_t> image,
                         const std::function<void(sim::SimDevice&)>& arm) {
  return recordOf(image, [&](CoreRig& rig) {
    rig.start({sim::SimBus::kDevice});
    // Waits at most eight steps for B1. Arming follows, so what it sets up meets the update and
    // not these first polls.
    for (int i = 0; i < 8 && !rig.window.B1; ++i) rig.step();
    if (arm) arm(rig.device());
    rig.click();
    rig.runWhileUpdating(kStepLimit);
    // The poll reads the device again (and re-enables B1 after success).
    for (int i = 0; i < 2; ++i) rig.step();
  });
}

ReplayOutcome replayThroughCore(const record::Record& record, std::span<const std::uint8_t> image,
                                sim::ReplayBus::Mode mode) {
  return replayOn(nullptr, record, image, mode);
}

ReplayOutcome replayThrough(const ReplayPath& through, const record::Record& record,
                            std::span<const std::uint8_t> image, sim::ReplayBus::Mode mode) {
  return replayOn(&through, record, image, mode);
}

namespace {

ReplayOutcome replayOn(const ReplayPath* through, const record::Record& record,
                       std::span<const std::uint8_t> image, sim::ReplayBus::Mode mode) {
  ReplayOutcome outcome;
  auto bus = sim::ReplayBus::create(
      record, {.mode = mode, .pace = false, .imageSha256 = sha256Hex(image)}, outcome.error);
  if (!bus) return outcome;
  outcome.created = true;
  // Taken down before the path it runs on.
  auto rigOwner = std::make_unique<CoreRig>(image);
  CoreRig& rig = *rigOwner;
  rig.shadow = true;
  rig.onViolation = [&](const std::string& what) { outcome.violations.push_back(what); };
  // Boxes are answered at once, as the records' maker answers them: no
  // loop runs inside them.
  rig.boxLoop = [](const ShownBox&) {};
  // What is there at start is there for the start-up scan.
  bus->start();
  std::unique_ptr<HidBackend> path;
  if (through) {
    path = (*through)(*bus, rig);
    rig.source = path.get();
  } else {
    rig.source = bus.get();
    bus->onChange = [&] { rig.controller.requestScan(); };
  }
  rig.start();
  const auto isUpdateStart = [](const record::Event* event) {
    return event && event->kind == record::Kind::Set &&
           event->bytes.size() == contract::kReportBytes &&
           event->bytes[contract::kCommandByte] == contract::kReadOptionState;
  };
  const auto note = [&outcome](const std::string& text) {
    if (!text.empty() &&
        std::find(outcome.shown.begin(), outcome.shown.end(), text) == outcome.shown.end())
      outcome.shown.push_back(text);
  };
  for (int i = 0; i < kStepLimit && !bus->finished(); ++i) {
    note(rig.window.Label1);
    note(rig.window.E1);
    if (isUpdateStart(bus->nextEvent()) && rig.window.B1 && !rig.updating()) {
      rig.click();
      ++outcome.clicks;
      continue;
    }
    rig.step();
  }
  // The unplug reaches the core.
  rig.step();
  rig.step();
  outcome.failure = bus->failure();
  outcome.finished = bus->finished();
  outcome.transfers = bus->transfers();
  outcome.successes = rig.successes();
  outcome.log = rig.window.LB;
  outcome.failures =
      static_cast<int>(std::count(rig.window.LB.begin(), rig.window.LB.end(), kFailureLine));
  rigOwner.reset();
  bus->onChange = nullptr;
  return outcome;
}

}  // namespace

}  // namespace zk::test
