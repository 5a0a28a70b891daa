#include "platform/qt/qt_sim_hid.h"

#include "hid/hid_record.h"
#include "platform/qt/qt_hid.h"
#include "platform/sim_bus/replay_bus.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk {
namespace {

class SimHidStack final : public HidDeviceController {
 public:
  SimHidStack(sim::SimBus& bus, HidNotifications& events, QObject* context,
              record::Recorder* recorder)
      : recorded_(recorder ? recorder->wrap(bus) : nullptr),
        ui_(context),
        controller_(sim::createSimController(bus, events, ui_, recorded_.get())) {}

  void Enumerate() override { controller_->Enumerate(); }
  bool CheckOut(HidDevice& device) override { return controller_->CheckOut(device); }

 private:
  // Destroyed in reverse: the controller (unbinding the bus) before the
  // dispatcher it posts to.
  std::unique_ptr<HidBackend> recorded_;  // over the bus, with --record
  QtUiDispatcher ui_;
  std::unique_ptr<HidController> controller_;
};

}  // namespace

std::unique_ptr<HidDeviceController> createSimHidController(sim::SimBus& bus,
                                                            HidNotifications& events,
                                                            QObject* context,
                                                            record::Recorder* recorder) {
  return std::make_unique<SimHidStack>(bus, events, context, recorder);
}

namespace {

class ReplayHidStack final : public HidDeviceController {
 public:
  ReplayHidStack(sim::ReplayBus& replay, HidNotifications& events, QObject* context,
                 record::Recorder* recorder)
      : replay_(replay),
        recorded_(recorder ? recorder->wrap(replay) : nullptr),
        ui_(context),
        controller_(recorded_ ? *recorded_ : static_cast<HidBackend&>(replay), events, ui_) {
    replay_.onChange = [this] { controller_.requestScan(); };
    controller_.requestStartupScan();
  }
  ~ReplayHidStack() override { replay_.onChange = nullptr; }
  ReplayHidStack(const ReplayHidStack&) = delete;
  ReplayHidStack& operator=(const ReplayHidStack&) = delete;

  void Enumerate() override { controller_.Enumerate(); }
  bool CheckOut(HidDevice& device) override { return controller_.CheckOut(device); }

 private:
  sim::ReplayBus& replay_;
  std::unique_ptr<HidBackend> recorded_;  // over the replay, with --record
  QtUiDispatcher ui_;
  HidController controller_;
};

}  // namespace

std::unique_ptr<HidDeviceController> createReplayHidController(sim::ReplayBus& replay,
                                                               HidNotifications& events,
                                                               QObject* context,
                                                               record::Recorder* recorder) {
  return std::make_unique<ReplayHidStack>(replay, events, context, recorder);
}

}  // namespace zk
