#include "update/updater_core.h"

namespace zk {

UpdaterCore::UpdaterCore(WindowSurface& window, ModalBox& box, BlockingWait& wait,
                         std::span<const std::uint8_t> image)
    : protocol_(channel_, window, box, wait),
      tracker_(state_, window),
      poll_(state_, protocol_, window),
      update_(state_, protocol_, window, box, image),
      service_(protocol_, state_) {}

}  // namespace zk
