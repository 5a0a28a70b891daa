#include "update/updater_core.h"

namespace zk {

UpdaterCore::UpdaterCore(WindowSurface& window, ModalBox& box, BlockingWait& wait,
                         const CarriedFirmware& firmware)
    : protocol_(channel_, window, box, wait),
      tracker_(state_, window, firmware.version),
      poll_(state_, protocol_, window),
      update_(state_, protocol_, window, box, firmware.image),
      service_(protocol_, state_) {
  tracker_.setCurrentDeviceChanged([this] { update_.CurrentDeviceChanged(); });
}

}  // namespace zk
