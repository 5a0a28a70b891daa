#include "platform/qt/qt_sim_hid.h"

#include "hid/hid_record.h"
#include "platform/qt/qt_hid.h"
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

}  // namespace zk
