// libFuzzer target: a record read from the input replayed through the
// whole core (tests/support/replay_rig.h), strictly and leniently, with the
// rig's rules watching. Besides them: the replay ends, within the rig's
// turns of the loop, at its last event or at a difference; and every
// answer the program reads is one the record holds (leniently, but for a
// write's echo and a block's checksum, which the sent bytes decide).
// Input that is no record is refused by the reader and costs nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid_record.h"
#include "platform/sim_bus/replay_bus.h"
#include "replay_rig.h"
#include "update/test_pattern.h"

namespace {

using zk::sim::ReplayBus;

[[noreturn]] void broken(const std::string& rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule.c_str());
  std::abort();
}

// Of an answer, what a lenient replay may move: a write's echo (bytes
// 5-20) and a block's checksum (bytes 1 and 2).
std::string fixedPart(const std::vector<std::uint8_t>& bytes) {
  std::string part(bytes.begin(), bytes.end());
  for (std::size_t i = 1; i < part.size() && i <= 20; ++i) {
    if (i <= 2 || i >= 5) part[i] = 0;
  }
  return part;
}

// The replay's interfaces, each answer read held against the record's.
class Checked final : public zk::HidBackend {
 public:
  Checked(ReplayBus& replay, ReplayBus::Mode mode) : replay_(replay), mode_(mode) {
    for (const zk::record::Event& event : replay.record().events) {
      if (event.kind != zk::record::Kind::Get || !event.ok) continue;
      exact_.insert(std::string(event.bytes.begin(), event.bytes.end()));
      moved_.insert(fixedPart(event.bytes));
    }
  }
  std::vector<zk::HidInterfaceInfo> listInterfaces() override { return replay_.listInterfaces(); }
  zk::HidOpenResult open(const zk::HidInterfaceInfo& info) override {
    zk::HidOpenResult result = replay_.open(info);
    if (result.device) result.device = std::make_unique<Device>(*this, std::move(result.device));
    return result;
  }

 private:
  class Device final : public zk::HidBackendDevice {
   public:
    Device(Checked& owner, std::unique_ptr<zk::HidBackendDevice> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    int FeatureReportByteLength() const override { return inner_->FeatureReportByteLength(); }
    bool SetFeature(std::span<const std::uint8_t> report) override {
      return inner_->SetFeature(report);
    }
    bool GetFeature(std::span<std::uint8_t> report) override {
      const bool ok = inner_->GetFeature(report);
      if (ok) owner_.check(std::vector<std::uint8_t>(report.begin(), report.end()));
      return ok;
    }
    int readInput(std::span<std::uint8_t> buffer) override { return inner_->readInput(buffer); }
    void cancelInput() override { inner_->cancelInput(); }
    std::vector<std::uint8_t> reportDescriptor() const override {
      return inner_->reportDescriptor();
    }
    int InputReportByteLength() const override { return inner_->InputReportByteLength(); }
    int OutputReportByteLength() const override { return inner_->OutputReportByteLength(); }
    std::string lastError() const override { return inner_->lastError(); }

   private:
    Checked& owner_;
    std::unique_ptr<zk::HidBackendDevice> inner_;
  };

  void check(const std::vector<std::uint8_t>& answer) const {
    const bool recorded = mode_ == ReplayBus::Mode::Strict
                              ? exact_.count(std::string(answer.begin(), answer.end())) > 0
                              : moved_.count(fixedPart(answer)) > 0;
    if (!recorded) broken("an answer the record does not hold: " + zk::record::hex(answer));
  }

  ReplayBus& replay_;
  const ReplayBus::Mode mode_;
  std::set<std::string> exact_;
  std::set<std::string> moved_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto record =
      zk::record::parseRecord(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (!record) return 0;
  static constexpr auto kImage = zk::TestPattern();
  for (const auto mode : {ReplayBus::Mode::Strict, ReplayBus::Mode::Lenient}) {
    const zk::test::ReplayOutcome outcome = zk::test::replayThrough(
        [mode](ReplayBus& replay, zk::test::CoreRig& rig) -> std::unique_ptr<zk::HidBackend> {
          replay.onChange = [&rig] { rig.controller.requestScan(); };
          return std::make_unique<Checked>(replay, mode);
        },
        *record, kImage, mode);
    if (!outcome.created) continue;
    if (!outcome.violations.empty()) broken(outcome.violations.front());
    if (!outcome.finished) broken("the replay did not end");
  }
  return 0;
}
