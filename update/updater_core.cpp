#include "update/updater_core.h"

namespace zk {

UpdaterCore::UpdaterCore(WindowSurface& window, ModalBox& box, BlockingWait& wait,
                         std::span<const std::uint8_t> image, const std::string& imageVersion)
    : protocol_(channel_, window, box, wait),
      tracker_(state_, window, imageVersion),
      poll_(state_, protocol_, window),
      update_(state_, protocol_, window, box, image),
      service_(protocol_, state_) {}

}  // namespace zk
