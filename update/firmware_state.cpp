#include "update/firmware_state.h"

namespace zk {

bool MarkFirmwareIncomplete(Protocol& protocol) {
  // The read-back only after a confirmed write: a write whose box was
  // shown is not gone on with.
  return protocol.EepromWriteByte(FirmwareStateByte, kFirmwareIncomplete) == Written::Confirmed &&
         protocol.EepromReadBack(FirmwareStateByte, kFirmwareIncomplete) == Answer::Expected;
}

}  // namespace zk
