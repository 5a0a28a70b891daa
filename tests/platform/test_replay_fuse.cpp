// The records of the demo (tests/records/) replayed strictly through the
// Linux back end: the replay serves a hidraw node through FUSE, hidapi and
// the kernel's ioctl path carry every transfer, and the core with the
// rig's rules runs on the real back end. Same outcome, same bytes, strictly
// and leniently, on the image each record was made with.
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuse_hidraw_node.h"
#include "kept_records.h"
#include "platform/linux/linux_hid_backend.h"
#include "replay_rig.h"
#include "test_images.h"

namespace zk::test {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The node while the replay lists the device, opened through the real back
// end once the replay has played the record's open.
class NodeOfReplay final : public HidBackend {
 public:
  NodeOfReplay(sim::ReplayBus& replay, FuseHidrawNode& node) : replay_(replay), node_(node) {}

  std::vector<HidInterfaceInfo> listInterfaces() override {
    const std::string path = node_.path();  // takes the node's lock itself
    return node_.withDevice([&](sim::SimDevice&) {
      std::vector<HidInterfaceInfo> listed;
      for (const HidInterfaceInfo& info : replay_.listInterfaces()) {
        if (info.VendorID == kVendorId && info.ProductID == kProductId)
          listed.push_back({"fuse:" + info.id, path, info.VendorID, info.ProductID});
      }
      return listed;
    });
  }
  HidOpenResult open(const HidInterfaceInfo& info) override {
    const bool opened = node_.withDevice([&](sim::SimDevice&) {
      for (const HidInterfaceInfo& replayed : replay_.listInterfaces()) {
        if ("fuse:" + replayed.id != info.id) continue;
        HidOpenResult result = replay_.open(replayed);
        if (result.device) handle_ = std::move(result.device);
        return handle_ != nullptr;
      }
      return false;
    });
    if (!opened) return {nullptr, false, "the replay has no such device"};
    return real_.open(info);
  }

  // Under the node's lock, from its server thread.
  bool set(std::span<const std::uint8_t> report) { return handle_ && handle_->SetFeature(report); }
  bool get(std::span<std::uint8_t> report) { return handle_ && handle_->GetFeature(report); }

 private:
  sim::ReplayBus& replay_;
  FuseHidrawNode& node_;
  linux_hid::LinuxHidBackend real_;
  std::unique_ptr<HidBackendDevice> handle_;
};

std::vector<std::string> keptRecords() { return recordNamesIn(ZK_RECORDS_DIR); }

class ReplayThroughHidraw : public ::testing::TestWithParam<std::string> {};

// The record `name` replayed in `mode` on the image it was made with.
void replaysWithTheLoggedOutcome(const std::string& name, sim::ReplayBus::Mode mode) {
  std::ifstream file(std::string(ZK_RECORDS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::string error;
  const auto record = record::parseRecord(text.str(), error);
  ASSERT_TRUE(record) << error;

  sim::SimDevice gone;  // tells the node when the replay's device goes
  NodeOfReplay* path = nullptr;
  FuseHidrawNode::Options options;
  options.setFeature = [&](std::span<const std::uint8_t> report) { return path->set(report); };
  options.getFeature = [&](std::span<std::uint8_t> report) { return path->get(report); };
  std::string whyNot;
  auto node = FuseHidrawNode::mount(gone, options, whyNot);
  if (!node) GTEST_SKIP() << whyNot;

  const ReplayOutcome outcome = replayThrough(
      [&](sim::ReplayBus& replay, CoreRig& rig) -> std::unique_ptr<HidBackend> {
        auto made = std::make_unique<NodeOfReplay>(replay, *node);
        path = made.get();
        // Under the node's lock (inside a transfer or an open): the node
        // goes with the replay's device, as a hidraw node goes.
        replay.onChange = [&replay, &gone] {
          bool listed = false;
          for (const HidInterfaceInfo& info : replay.listInterfaces())
            listed = listed || (info.VendorID == kVendorId && info.ProductID == kProductId);
          if (!listed && gone.present()) gone.unplug();
        };
        replay.onInput = [&gone](int, const std::vector<std::uint8_t>& report) {
          gone.emitInputReport(report);
        };
        node->onRemoved = [&rig] { rig.ui.post([&rig] { rig.controller.scan(); }); };
        return made;
      },
      *record, ImageWithSha256(record->header.imageSha256), mode);
  ASSERT_TRUE(outcome.created) << outcome.error;
  EXPECT_EQ(outcome.failure, "");
  EXPECT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.violations.empty()) << joined(outcome.violations);
  const std::vector<std::string> logged = loggedLines(text.str());
  ASSERT_GE(outcome.log.size(), logged.size()) << joined(outcome.log);
  EXPECT_EQ(std::vector<std::string>(outcome.log.begin(), outcome.log.begin() + logged.size()),
            logged)
      << joined(outcome.log);
  // Every send of the record went through the kernel's ioctl path.
  const auto sends =
      std::count_if(record->events.begin(), record->events.end(),
                    [](const record::Event& e) { return e.kind == record::Kind::Set; });
  EXPECT_EQ(node->ioctls(HIDIOCSFEATURE(25)), sends);
  node->onRemoved = nullptr;
}

TEST_P(ReplayThroughHidraw, GivesTheLoggedOutcomeWithTheRecordsBytes) {
  replaysWithTheLoggedOutcome(GetParam(), sim::ReplayBus::Mode::Strict);
}

TEST_P(ReplayThroughHidraw, LenientlyGivesTheLoggedOutcome) {
  replaysWithTheLoggedOutcome(GetParam(), sim::ReplayBus::Mode::Lenient);
}

INSTANTIATE_TEST_SUITE_P(Records, ReplayThroughHidraw, ::testing::ValuesIn(keptRecords()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace zk::test
