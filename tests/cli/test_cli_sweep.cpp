// The fault sweep's rules for updates through the command line: eight
// devices updated at once (`update --all`), each with one fault at its own
// transfer of the update, at every point of the preparation and the
// completion and at a stride through the streaming, each judged by what
// it executed and what the command printed for it; then a second update
// of them all, which must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "device_contract.h"
#include "device_model/sim_device.h"
#include "fuse_hidraw_node.h"
#include "update/firmware_image.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;

enum class Fault { SendFails, ReadFails, EchoCorrupted, Unplug };
constexpr Fault kFaults[] = {Fault::SendFails, Fault::ReadFails, Fault::EchoCorrupted,
                             Fault::Unplug};
const char* name(Fault f) {
  switch (f) {
    case Fault::SendFails: return "SendFails";
    case Fault::ReadFails: return "ReadFails";
    case Fault::EchoCorrupted: return "EchoCorrupted";
    case Fault::Unplug: return "Unplug";
  }
  return "?";
}

constexpr int kDevices = 8;
constexpr int kStride = 97;       // through the streaming, as under wine
constexpr int kPreparation = 12;  // transfers from the click, all points
constexpr int kCompletion = 10;   // the last transfers, all points

struct Point {
  int transfer;  // 1: the update's first transfer
  Fault fault;
};

// A served device, the fault of its point and the rules' judge. The
// update's transfers are counted from its first: the option-state read
// that follows the one of the command line's first poll.
struct Bench {
  sim::SimDevice device;
  std::unique_ptr<FuseHidrawNode> node;
  std::string serial;
  std::vector<std::uint8_t> oldFlash;
  Point point{0, Fault::SendFails};
  int optionReads = 0;
  int transfers = 0;  // of the update, so far
  bool erased = false;
  std::vector<std::string> broken;

  bool holds(const std::vector<std::uint8_t>& flash) const {
    return std::equal(flash.begin(), flash.end(), device.flash.begin() + contract::kImageStart);
  }
  bool holdsImage() const {
    const auto image = FirmwareImage();
    return std::equal(image.begin(), image.end(), device.flash.begin() + contract::kImageStart);
  }

  void arm(Point p) {
    point = p;
    optionReads = 0;
    transfers = 0;
    erased = false;
    oldFlash.assign(device.flash.begin() + contract::kImageStart,
                    device.flash.begin() + contract::kImageEnd);
    device.beforeTransfer = [this](sim::TransferKind kind, std::uint8_t command) {
      if (kind == sim::TransferKind::Send && command == contract::kReadOptionState) ++optionReads;
      if (optionReads < 2) return;
      if (++transfers != point.transfer) return;
      switch (point.fault) {
        case Fault::SendFails:
          if (kind == sim::TransferKind::Send) device.failNextSends(1);
          if (kind == sim::TransferKind::Read) device.failNextReads(1);
          return;
        case Fault::ReadFails: device.failNextReads(1); return;
        case Fault::EchoCorrupted: device.corruptNextEchoes(1); return;
        case Fault::Unplug: device.unplug(); return;
      }
    };
    device.onExecuted = [this](const sim::SimDevice::Executed& done) {
      const std::uint8_t command = done.command[contract::kCommandByte];
      if (command == contract::kErase) {
        if (device.firmwareState() != contract::kFirmwareIncomplete) {
          broken.push_back("an erase while byte 254 was not 0x88");
        }
        erased = true;
      }
      if (command == contract::kWriteBlock && !erased) {
        broken.push_back("a block before this update's erase");
      }
      if (device.firmwareState() == contract::kFirmwareComplete && !holdsImage() &&
          !holds(oldFlash)) {
        broken.push_back("byte 254 says complete over flash that is neither image nor old");
      }
    };
  }
  void disarm() {
    device.beforeTransfer = {};
    device.onExecuted = {};
    device.disarmFaults();
  }
};

class CliSweep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zk-cli-sweep-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime = dir;
    for (int i = 0; i < kDevices; ++i) {
      auto b = std::make_unique<Bench>();
      b->device.recording = false;
      b->device.setVersion("H1.05");
      for (std::size_t k = 0; k < b->device.serial.size(); ++k) {
        b->device.serial[k] = static_cast<std::uint8_t>(0x10 * (i + 1) + k);
      }
      b->serial = serialText(b->device.serial);
      b->node = FuseHidrawNode::mount(b->device, {}, whyNot);
      if (!b->node) return;
      benches.push_back(std::move(b));
    }
  }
  void TearDown() override {
    benches.clear();
    std::error_code error;
    fs::remove_all(runtime, error);
  }

  CliRun updateAll() const {
    std::string folders;
    for (const auto& b : benches) {
      folders += (folders.empty() ? "" : ":") + fs::path(b->node->path()).parent_path().string();
    }
    return CliRunner(ZK_CLI_UNDER_TEST,
                     {{"ZK_CLI_TEST_NODES", folders}, {"XDG_RUNTIME_DIR", runtime}})
        .run({"update", "--all"});
  }

  // The transfers of one clean update through the command line.
  int cleanTransfers() {
    Bench& b = *benches.front();
    b.node->withDevice([&](sim::SimDevice&) { b.arm({-1, Fault::SendFails}); });
    EXPECT_EQ(updateAll().status, 0);
    return b.node->withDevice([&](sim::SimDevice&) {
      const int counted = b.transfers;
      for (const auto& each : benches) each->disarm();
      return counted;
    });
  }

  std::string runtime;
  std::string whyNot;
  std::vector<std::unique_ptr<Bench>> benches;
};

TEST_P(CliSweep, EveryPointKeepsTheRulesAndASecondUpdateSucceeds) {
  if (benches.size() != static_cast<std::size_t>(kDevices)) GTEST_SKIP() << whyNot;
  const int total = cleanTransfers();
  ASSERT_GT(total, 13000);

  // Every kind at every point of the preparation and the completion, one
  // kind a point (in turn) through the streaming; this shard's share.
  std::vector<Point> points;
  for (int t = 1; t <= total; ++t) {
    const bool edge = t <= kPreparation || t > total - kCompletion;
    if (edge) {
      for (const Fault f : kFaults) points.push_back({t, f});
    } else if (t % kStride == 0) {
      points.push_back({t, kFaults[(t / kStride) % std::size(kFaults)]});
    }
  }
  constexpr int kShards = 4;
  std::vector<Point> mine;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (static_cast<int>(i % kShards) == GetParam()) mine.push_back(points[i]);
  }

  for (std::size_t first = 0; first < mine.size(); first += kDevices) {
    for (std::size_t i = 0; i < benches.size(); ++i) {
      Bench& b = *benches[i];
      const Point p = first + i < mine.size() ? mine[first + i] : Point{-1, Fault::SendFails};
      b.node->withDevice([&](sim::SimDevice&) { b.arm(p); });
    }
    const CliRun run = updateAll();
    const auto lines = run.outLines();
    for (auto& b : benches) {
      SCOPED_TRACE(std::string(name(b->point.fault)) + " at transfer " +
                   std::to_string(b->point.transfer));
      const auto said = [&](const std::string& text) {
        return std::count(lines.begin(), lines.end(), b->serial + ": " + text);
      };
      const auto boxes = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(b->serial + ": [", 0) == 0;
      });
      EXPECT_LE(said("Прошивка успешно") + said("Сбой прошивки"), 1) << run.out;
      EXPECT_LE(boxes, 2) << run.out;
      b->node->withDevice([&](sim::SimDevice& d) {
        for (const std::string& rule : b->broken) ADD_FAILURE() << rule;
        if (said("Прошивка успешно") == 1) {
          EXPECT_TRUE(b->holdsImage());
          EXPECT_EQ(d.firmwareState(), contract::kFirmwareComplete);
        }
        b->disarm();
        b->broken.clear();
      });
    }
    // Then every device is updated anew, a gone one plugged in again.
    for (auto& b : benches) {
      if (!b->node->withDevice([](sim::SimDevice& d) { return d.present(); })) b->node->replug();
    }
    const CliRun again = updateAll();
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    for (auto& b : benches) {
      EXPECT_TRUE(b->node->withDevice([&](sim::SimDevice&) { return b->holdsImage(); }));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, CliSweep, ::testing::Range(0, 4));

}  // namespace
}  // namespace zk::test
