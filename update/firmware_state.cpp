#include "update/firmware_state.h"

namespace zk {

bool MarkFirmwareIncomplete(Protocol& protocol) {
  // The read-back only after a confirmed write: a write whose box was
  // shown is not gone on with.
  return protocol.EepromWriteByte(kFirmwareStateByte, kFirmwareIncomplete) == Written::Confirmed &&
         protocol.EepromReadBack(kFirmwareStateByte, kFirmwareIncomplete) == Answer::Expected;
}

}  // namespace zk
