// Every fault at every transfer of an update. One clean update, from the
// click of B1 to its completion, is recorded transfer by transfer; then, for
// every transfer and every kind of fault that can hit it, a fresh program
// and device run the update with that one fault, and then (re-plugged where
// the fault left the device gone or forgotten) a second update that must
// succeed. Where the fault shows a modal box, the run is repeated with the
// device unplugged and plugged in again inside the box. The rig judges
// every run by its rules (core_rig.h: never success over flash that is not
// the image, byte 254 = 1 only over the image or the old firmware, at most
// two boxes, ...), and each run ends with these: a device whose byte 254
// is 1 holds the image or its old firmware; a device that did not execute
// this update's erase executed no block.
//
// The device swept is the plain simulated device or one of its variants,
// each a way real devices differ (kVariants): "Points" sweeps the kinds of
// fault a single transfer can suffer over the variant the environment
// names, "Variants" every kind, those that lose a whole exchange, drop or
// delay one command or reset the device included. A device that needs
// time, or drops or delays a command while it works, must still be
// updated at the first try with no fault ("VariantAlone"); a device that
// does not store its EEPROM writes can never be updated and must keep its
// firmware and its byte 254.
//
// The environment chooses what is swept:
//   ZK_TEST_IMAGE      the image (test_images.h);
//   ZK_SWEEP_RULE      the device's block checksum: "read-back" (the flash
//                      read back, as the simulated device comes) or
//                      "received" (the sum of the bytes received);
//   ZK_SWEEP_STRIDE    every n-th point of each kind (1: all of them);
//                      n/m: every n-th of the streaming, every m-th of the
//                      preparation and the completion,
//   ZK_SWEEP_OFFSET    starting at this one;
//   ZK_SWEEP_VARIANT   the device (kVariants; plain when unset);
//   ZK_SWEEP           all five at once, as IMAGE:RULE:STRIDE:OFFSET[:VARIANT]
//                      (one variable, as ctest's test properties hand it
//                      over);
//   ZK_SWEEP_AT        only the points at this transfer (to read one
//                      point's story; with ZK_SWEEP_TRACE its log lines
//                      and boxes);
//   ZK_SWEEP_REPORT    a path prefix: each test writes its tally there
//                      ("<prefix><test>.tally": kind, stage, outcome,
//                      points) and how many of its points it has run so
//                      far ("<prefix><test>.done": run, all), for
//                      scripts/fault-sweep.sh.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core_rig.h"
#include "device_contract.h"

namespace zk::test {
namespace {

using sim::TransferKind;

// The kinds of fault, each armed for one transfer of the update.
enum class Kind {
  Unplug,             // the device is gone from this transfer on
  SendFails,          // this send fails (the protocol resends)
  SendAndResendFail,  // this send and its resend fail
  ReadFails,          // this read fails
  ReadBusy,           // this read answers busy
  EchoCorrupted,      // this read, of a verified write, echoes a wrong byte
  WrongChecksum,      // this read, of a block, answers a wrong checksum
  InputReport,        // the device sends an input report after this transfer
  EraseFails,         // the erase this send carries fails
  // One command lost or late: the device takes this send's command and
  CommandDropped,  // does not execute it;
  AnswerLate,      // hands out its answer a command late.
  // The device resets after this transfer,
  ResetSilent,         // staying on the bus;
  ResetReenumerating,  // leaving it and coming straight back.
  // One whole exchange lost, from this transfer on:
  ExchangeSendsFail,        // this send and the next seven fail (four attempts);
  ExchangeEchoesCorrupted,  // this write's echo and the next three;
  ExchangeReadsFail,        // this read and the next two fail;
  ExchangeBusy,             // this read and the next two answer busy.
};
// What a single transfer can suffer.
constexpr std::array kKinds = {Kind::Unplug,        Kind::SendFails,   Kind::SendAndResendFail,
                               Kind::ReadFails,     Kind::ReadBusy,    Kind::EchoCorrupted,
                               Kind::WrongChecksum, Kind::InputReport, Kind::EraseFails};
constexpr std::array kAllKinds = {Kind::Unplug,
                                  Kind::SendFails,
                                  Kind::SendAndResendFail,
                                  Kind::ReadFails,
                                  Kind::ReadBusy,
                                  Kind::EchoCorrupted,
                                  Kind::WrongChecksum,
                                  Kind::InputReport,
                                  Kind::EraseFails,
                                  Kind::CommandDropped,
                                  Kind::AnswerLate,
                                  Kind::ResetSilent,
                                  Kind::ResetReenumerating,
                                  Kind::ExchangeSendsFail,
                                  Kind::ExchangeEchoesCorrupted,
                                  Kind::ExchangeReadsFail,
                                  Kind::ExchangeBusy};

const char* name(Kind kind) {
  switch (kind) {
    case Kind::Unplug: return "Unplug";
    case Kind::SendFails: return "SendFails";
    case Kind::SendAndResendFail: return "SendAndResendFail";
    case Kind::ReadFails: return "ReadFails";
    case Kind::ReadBusy: return "ReadBusy";
    case Kind::EchoCorrupted: return "EchoCorrupted";
    case Kind::WrongChecksum: return "WrongChecksum";
    case Kind::InputReport: return "InputReport";
    case Kind::EraseFails: return "EraseFails";
    case Kind::CommandDropped: return "CommandDropped";
    case Kind::AnswerLate: return "AnswerLate";
    case Kind::ResetSilent: return "ResetSilent";
    case Kind::ResetReenumerating: return "ResetReenumerating";
    case Kind::ExchangeSendsFail: return "ExchangeSendsFail";
    case Kind::ExchangeEchoesCorrupted: return "ExchangeEchoesCorrupted";
    case Kind::ExchangeReadsFail: return "ExchangeReadsFail";
    case Kind::ExchangeBusy: return "ExchangeBusy";
  }
  return "?";
}

void PrintTo(Kind kind, std::ostream* os) { *os << name(kind); }

// The devices swept: the plain one and the ways real ones differ.
struct Variant {
  const char* name;
  void (*apply)(sim::SimDevice&);
  // Updated at the first try when nothing goes wrong; else the device can
  // never be updated and must keep what it has.
  bool updatable;
};
using namespace std::chrono_literals;
using sim::SimDevice;
const std::array kVariants = {
    Variant{"plain", [](SimDevice&) {}, true},
    Variant{"cleared-buffer",
            [](SimDevice& d) { d.answerBuffer = SimDevice::AnswerBuffer::ClearedAfterRead; }, true},
    // Needs time: an erase of 2 s, EEPROM writes of 100 ms; commands sent
    // meanwhile answered busy, dropped or deferred.
    Variant{"slow",
            [](SimDevice& d) {
              d.eraseBusy = {2s, SimDevice::WhileBusy::AnsweredBusy};
              d.eepromBusy = {100ms, SimDevice::WhileBusy::AnsweredBusy};
            },
            true},
    Variant{"slow-dropping",
            [](SimDevice& d) {
              d.eraseBusy = {2s, SimDevice::WhileBusy::Dropped};
              d.eepromBusy = {100ms, SimDevice::WhileBusy::Dropped};
            },
            true},
    Variant{"slow-deferring",
            [](SimDevice& d) {
              d.eraseBusy = {2s, SimDevice::WhileBusy::Deferred};
              d.eepromBusy = {100ms, SimDevice::WhileBusy::Deferred};
            },
            true},
    Variant{"eeprom-unstored", [](SimDevice& d) { d.eepromWritesStored = false; }, false},
    Variant{"changing-identity",
            [](SimDevice& d) {
              d.serialChangesAfterRead = true;
              d.versionChangesAfterRead = true;
            },
            true},
};

void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

const Variant* variantNamed(const std::string& name) {
  for (const Variant& v : kVariants)
    if (name == v.name) return &v;
  return nullptr;
}

// The transfers of one clean update, from its click.
struct Road {
  struct Step {
    TransferKind kind;
    std::uint8_t command;
  };
  std::vector<Step> steps;
  int firstBlockSend = -1;
  int completionSend = -1;  // of the final marking
};

const char* stage(const Road& road, int index) {
  if (index < road.firstBlockSend) return "preparation";
  if (index < road.completionSend) return "streaming";
  return "completion";
}

bool isVerifiedWrite(std::uint8_t command) {
  return command == contract::kWrite || command == contract::kWriteBlock;
}

// Where a kind can strike: the transfer indices it is armed for.
std::vector<int> pointsOf(const Road& road, Kind kind) {
  std::vector<int> points;
  const int total = static_cast<int>(road.steps.size());
  for (int i = 0; i <= total; ++i) {
    if (kind == Kind::Unplug || kind == Kind::InputReport || kind == Kind::ResetSilent ||
        kind == Kind::ResetReenumerating) {
      points.push_back(i);  // also after the last transfer
      continue;
    }
    if (i == total) break;
    const Road::Step& step = road.steps[static_cast<std::size_t>(i)];
    const bool send = step.kind == TransferKind::Send;
    switch (kind) {
      case Kind::SendFails:
      case Kind::SendAndResendFail:
        if (send) points.push_back(i);
        break;
      case Kind::ReadFails:
      case Kind::ReadBusy:
        if (!send) points.push_back(i);
        break;
      case Kind::EchoCorrupted:
        if (!send && isVerifiedWrite(step.command)) points.push_back(i);
        break;
      case Kind::WrongChecksum:
        if (!send && step.command == contract::kWriteBlock) points.push_back(i);
        break;
      case Kind::EraseFails:
        if (send && step.command == contract::kErase) points.push_back(i);
        break;
      case Kind::CommandDropped:
      case Kind::AnswerLate:
      case Kind::ExchangeSendsFail:
        if (send) points.push_back(i);
        break;
      case Kind::ExchangeEchoesCorrupted:
        if (send && isVerifiedWrite(step.command)) points.push_back(i);
        break;
      case Kind::ExchangeReadsFail:
      case Kind::ExchangeBusy:
        if (!send) points.push_back(i);
        break;
      default: break;
    }
  }
  return points;
}

struct Setting {
  std::span<const std::uint8_t> image;
  sim::SimDevice::ChecksumRule rule = sim::SimDevice::ChecksumRule::FlashReadBack;
  int stride = 1;
  int edgeStride = 0;  // of the preparation and the completion; 0: stride
  int offset = 0;
  const Variant* variant = &kVariants[0];
  int at = -1;  // one transfer only
  std::string report;

  static Setting fromEnvironment() {
    Setting s;
    std::string image = TestImageName();
    std::string rule = "read-back";
    std::string stride = "1";
    std::string offset = "0";
    std::string variant = "plain";
    if (const char* text = std::getenv("ZK_SWEEP_RULE")) rule = text;
    if (const char* text = std::getenv("ZK_SWEEP_STRIDE")) stride = text;
    if (const char* text = std::getenv("ZK_SWEEP_OFFSET")) offset = text;
    if (const char* text = std::getenv("ZK_SWEEP_VARIANT")) variant = text;
    if (const char* text = std::getenv("ZK_SWEEP")) {
      std::string all = text;
      for (std::string* field : {&image, &rule, &stride, &offset, &variant}) {
        if (all.empty()) break;  // the variant may be left out
        const std::size_t colon = all.find(':');
        *field = all.substr(0, colon);
        all = colon == std::string::npos ? "" : all.substr(colon + 1);
      }
    }
    s.variant = variantNamed(variant);
    if (s.variant == nullptr) {
      ADD_FAILURE() << "no device variant " << variant;
      s.variant = &kVariants[0];
    }
    if (image == "carried") {
      s.image = CarriedImage();
    } else if (image == "erased-blocks") {
      s.image = ErasedBlocksImage();
    } else {
      ADD_FAILURE() << "no test image " << image;
    }
    if (rule == "received") {
      s.rule = sim::SimDevice::ChecksumRule::DataReceived;
    } else if (rule != "read-back") {
      ADD_FAILURE() << "the checksum rule is read-back or received, not " << rule;
    }
    s.stride = std::max(1, std::atoi(stride.c_str()));
    if (const std::size_t slash = stride.find('/'); slash != std::string::npos)
      s.edgeStride = std::max(1, std::atoi(stride.c_str() + slash + 1));
    s.offset = std::max(0, std::atoi(offset.c_str()));
    if (const char* report = std::getenv("ZK_SWEEP_REPORT")) s.report = report;
    if (const char* at = std::getenv("ZK_SWEEP_AT")) s.at = std::atoi(at);
    return s;
  }
};

const Setting& setting() {
  static const Setting s = Setting::fromEnvironment();
  return s;
}

// A rig on the swept image, device rule and variant, its device attached.
struct Run {
  CoreRig rig{setting().image};
  explicit Run(const Variant& variant = *setting().variant) {
    rig.device().checksumRule = setting().rule;
    variant.apply(rig.device());
    rig.start();
    EXPECT_TRUE(rig.attach()) << "B1 not armed";
  }
};

const Road& road() {
  static const Road recorded = [] {
    Run run;
    CoreRig& rig = run.rig;
    rig.device().recording = true;
    rig.device().clearRecording();
    EXPECT_EQ(rig.update(), setting().variant->updatable) << setting().variant->name;
    Road r;
    const auto& transfers = rig.device().transfers();
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      const sim::Transfer& t = transfers[i];
      r.steps.push_back({t.kind, t.command});
      const int index = static_cast<int>(i);
      if (t.kind != TransferKind::Send) continue;
      if (t.command == contract::kWriteBlock && r.firstBlockSend < 0) r.firstBlockSend = index;
      if (t.command == contract::kWrite && r.firstBlockSend >= 0) r.completionSend = index;
    }
    EXPECT_TRUE(rig.violations.empty()) << rig.violations.front();
    // A device that cannot be updated may not get as far as the blocks.
    if (r.firstBlockSend < 0) r.firstBlockSend = static_cast<int>(r.steps.size());
    if (r.completionSend < 0) r.completionSend = static_cast<int>(r.steps.size());
    return r;
  }();
  return recorded;
}

// How the update with the fault ended, for the table.
// A refusal (before anything is erased) is told with its reason and the
// failure after it.
std::string outcomeOf(const CoreRig& rig) {
  if (rig.logged(kSuccessLine)) return "succeeded";
  if ((rig.logged("Сбой очистки") || rig.logged("Биты записи не установлены")) &&
      !rig.logged(kErasedLine))
    return "refused";
  if (rig.logged(kFailureLine)) return "failed";
  return "stopped";  // no outcome told: the rig's rules forbid it
}

void arm(CoreRig& rig, Kind kind, int index, int& transfers) {
  sim::SimDevice& device = rig.device();
  switch (kind) {
    case Kind::Unplug: device.disappearAfter(index); return;
    case Kind::InputReport: device.emitInputReportAfter(index, {0x01, 0x02, 0x03}); return;
    case Kind::ResetSilent: device.resetAfter(index, sim::SimDevice::Reset::Silent); return;
    case Kind::ResetReenumerating:
      device.resetAfter(index, sim::SimDevice::Reset::Reenumerate);
      return;
    default: break;
  }
  device.beforeTransfer = [&device, kind, index, &transfers](TransferKind, std::uint8_t) {
    if (transfers++ != index) return;
    switch (kind) {
      case Kind::SendFails: device.failNextSends(1); break;
      case Kind::SendAndResendFail: device.failNextSends(2); break;
      case Kind::ReadFails: device.failNextReads(1); break;
      case Kind::ReadBusy: device.scriptStatusNext({5}); break;
      // Both are made by the command's execution, one transfer before.
      case Kind::EchoCorrupted: device.corruptNextEchoes(1); break;
      case Kind::WrongChecksum: device.wrongNextChecksums(1); break;
      case Kind::EraseFails: device.failNextErases(1); break;
      case Kind::CommandDropped: device.dropNextCommand(); break;
      case Kind::AnswerLate: device.answerNextLate(); break;
      case Kind::ExchangeSendsFail: device.failNextSends(8); break;
      case Kind::ExchangeEchoesCorrupted: device.corruptNextEchoes(4); break;
      case Kind::ExchangeReadsFail: device.failNextReads(3); break;
      case Kind::ExchangeBusy: device.scriptStatusNext({5, 5, 5}); break;
      default: break;
    }
  };
}

// The fault as armed: the echo and the checksum are made when the command
// runs, at the send before the read that hands them over.
int armedAt(Kind kind, int index) {
  return (kind == Kind::EchoCorrupted || kind == Kind::WrongChecksum) ? index - 1 : index;
}

// One run: the update with the fault, then the second update. Returns the
// first update's outcome and whether it showed a box.
std::tuple<std::string, bool> sweepPoint(Kind kind, int index, bool replugInBox) {
  const std::string where = std::string(name(kind)) + " at transfer " + std::to_string(index) +
                            " (" + stage(road(), index) + ")" +
                            (replugInBox ? ", re-plugged inside the first box" : "");
  SCOPED_TRACE(where);
  Run run;
  CoreRig& rig = run.rig;
  rig.onViolation = [&where](const std::string& what) { ADD_FAILURE() << where << ": " << what; };
  if (std::getenv("ZK_SWEEP_TRACE")) {
    rig.onLog = [&rig](const std::string& line) {
      std::fprintf(stderr, "%*slog \"%s\" (B1 %d, timers %d%d%d)\n", 2 * rig.nesting(), "",
                   line.c_str(), rig.window.B1, rig.window.timerEnabled(TimerId::Timer1),
                   rig.window.timerEnabled(TimerId::Timer2),
                   rig.window.timerEnabled(TimerId::Timer3));
    };
    rig.box.onShow = [&rig, show = rig.box.onShow](const ShownBox& box) {
      std::fprintf(stderr, "%*sbox \"%s\"\n", 2 * rig.nesting(), "", box.text.c_str());
      show(box);
    };
  }
  int transfers = 0;
  arm(rig, kind, armedAt(kind, index), transfers);
  bool replugged = false;
  if (replugInBox) {
    rig.boxLoop = [&rig, &replugged](const ShownBox&) {
      if (!replugged) {
        replugged = true;
        rig.unplug();
        rig.plug();
      }
      rig.nestedTurn();
    };
  }

  EXPECT_TRUE(rig.click());
  rig.runWhileUpdating();
  rig.deliver();
  const std::string outcome = outcomeOf(rig);
  const bool boxed = !rig.box.shown.empty();
  rig.device().beforeTransfer = nullptr;
  rig.device().disarmFaults();
  rig.boxLoop = [&rig](const ShownBox&) { rig.nestedTurn(); };
  rig.checkDevice("after the update with the fault");
  EXPECT_FALSE(rig.updating());
  EXPECT_TRUE(rig.window.timerEnabled(TimerId::Timer1)) << "the poll does not run";
  if (kind == Kind::Unplug && !replugged) {
    EXPECT_EQ(rig.core.state().CurrentDevice, nullptr);
    EXPECT_EQ(rig.window.Pr1, 0);
    EXPECT_TRUE(rig.logged(kDetachLine));
  }
  // A device that still says its firmware is complete executed no block,
  // unless the whole image and the final marking reached it.
  if (rig.device().firmwareState() == contract::kFirmwareComplete && !rig.flashHoldsImage()) {
    EXPECT_EQ(rig.executedOf(contract::kWriteBlock), 0);
  }

  // Plugged back in where the device is gone or was forgotten, then the
  // update that must succeed.
  if (rig.core.state().CurrentDevice == nullptr) {
    rig.unplug();
    EXPECT_TRUE(rig.attach()) << "B1 not armed after plugging back in";
  } else {
    for (int i = 0; i < 4 && !rig.window.B1; ++i) rig.step();
    EXPECT_TRUE(rig.window.B1) << "B1 not armed again";
  }
  if (setting().variant->updatable) {
    EXPECT_TRUE(rig.update()) << "the second update did not succeed";
    EXPECT_TRUE(rig.flashHoldsImage());
    EXPECT_EQ(rig.device().firmwareState(), contract::kFirmwareComplete);
  } else {
    EXPECT_FALSE(rig.update()) << "success on a device that cannot be updated";
    rig.checkDevice("after the second update");
  }
  EXPECT_TRUE(rig.window.timerEnabled(TimerId::Timer1));
  return {outcome, boxed};
}

// A share of one kind's points: those whose ordinal, counted with the
// stride, falls to this shard.
struct Share {
  Kind kind;
  int shard;
  int shards;
};
void PrintTo(const Share& share, std::ostream* os) {
  *os << name(share.kind) << ' ' << share.shard + 1 << '/' << share.shards;
}

// Sweeps the share's points, with a tally for scripts/fault-sweep.sh.
void sweepShare(const Share& share) {
  const Road& r = road();
  ASSERT_GT(r.firstBlockSend, 0);
  ASSERT_GE(r.completionSend, r.firstBlockSend);
  const std::vector<int> points = pointsOf(r, share.kind);
  const Setting& s = setting();

  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string file = test;
  for (char& c : file) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::map<std::tuple<std::string, std::string, std::string>, int> tally;
  int done = 0;
  std::vector<int> mine;
  int ordinal = 0;
  for (std::size_t p = 0; p < points.size(); ++p) {
    const int n = static_cast<int>(p);
    // The few points of the preparation and the completion may have a
    // stride of their own: what they do differs from point to point.
    if (s.edgeStride > 0 && std::string_view(stage(r, points[p])) != "streaming") {
      if (n % s.edgeStride != s.offset % s.edgeStride) continue;
    } else if (n < s.offset || (n - s.offset) % s.stride != 0) {
      continue;
    }
    if (s.at >= 0 && points[p] != s.at) continue;
    if (ordinal++ % share.shards == share.shard) mine.push_back(points[p]);
  }
  const auto progress = [&] {
    if (s.report.empty()) return;
    std::ofstream(s.report + file + ".done") << done << ' ' << mine.size() << '\n';
  };
  progress();

  for (const int index : mine) {
    const auto [outcome, boxed] = sweepPoint(share.kind, index, false);
    ++tally[{name(share.kind), stage(r, index), outcome}];
    if (boxed) {
      const auto [again, unused] = sweepPoint(share.kind, index, true);
      ++tally[{std::string(name(share.kind)) + "+RePlugInBox", stage(r, index), again}];
    }
    if (++done % 200 == 0) progress();
    if (::testing::Test::HasFailure()) break;  // one point's story is enough
  }
  progress();
  if (!s.report.empty()) {
    std::ofstream out(s.report + file + ".tally");
    for (const auto& [key, count] : tally) {
      out << std::get<0>(key) << ' ' << std::get<1>(key) << ' ' << std::get<2>(key) << ' ' << count
          << '\n';
    }
  }
}

class FaultSweep : public ::testing::TestWithParam<Share> {};

TEST_P(FaultSweep, EveryPointKeepsTheRulesAndASecondUpdateSucceeds) { sweepShare(GetParam()); }

class VariantSweep : public ::testing::TestWithParam<Kind> {};

TEST_P(VariantSweep, EveryPointKeepsTheRulesAndASecondUpdateSucceeds) {
  sweepShare({GetParam(), 0, 1});
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantSweep, ::testing::ValuesIn(kAllKinds),
                         [](const auto& info) { return std::string(name(info.param)); });

// Each device with no fault: one that needs time, or drops or defers what
// it gets meanwhile, is updated at the first try; one that cannot store
// its EEPROM writes is never erased and keeps its firmware and byte 254.
class VariantAlone : public ::testing::TestWithParam<Variant> {};

TEST_P(VariantAlone, UpdatesAtTheFirstTryOrKeepsItsFirmware) {
  const Variant& variant = GetParam();
  struct Run run(variant);
  CoreRig& rig = run.rig;
  rig.onViolation = [&](const std::string& what) { ADD_FAILURE() << variant.name << ": " << what; };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("update " + std::to_string(attempt));
    EXPECT_EQ(rig.update(), variant.updatable);
    EXPECT_FALSE(rig.updating());
    rig.checkDevice("after the update");
    if (variant.updatable) {
      EXPECT_TRUE(rig.flashHoldsImage());
      EXPECT_EQ(rig.device().firmwareState(), contract::kFirmwareComplete);
      EXPECT_EQ(rig.boxes("Сбой записи 1 ") + rig.boxes("Ошибка записи"), 0);
    } else {
      EXPECT_EQ(rig.executedOf(contract::kErase), 0);
      EXPECT_TRUE(rig.holdsKnownFirmware());
    }
    for (int i = 0; i < 4 && !rig.window.B1; ++i) rig.step();
    if (!rig.window.B1) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantAlone, ::testing::ValuesIn(kVariants),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// The larger kinds in more shards, so that ctest spreads them over cores.
std::vector<Share> shares() {
  std::vector<Share> all;
  for (Kind kind : kKinds) {
    const int shards = kind == Kind::EraseFails                              ? 1
                       : (kind == Kind::Unplug || kind == Kind::InputReport) ? 6
                                                                             : 3;
    for (int shard = 0; shard < shards; ++shard) all.push_back({kind, shard, shards});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Points, FaultSweep, ::testing::ValuesIn(shares()), [](const auto& info) {
  return std::string(name(info.param.kind)) + "_" + std::to_string(info.param.shard + 1) + "of" +
         std::to_string(info.param.shards);
});

}  // namespace
}  // namespace zk::test
