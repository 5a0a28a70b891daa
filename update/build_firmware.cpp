/*
 * Pairs the embedded image, viewed without copying, with its configured version string.
 */
#include "firmware_version.h"
#include "update/firmware_image.h"

namespace zk {

CarriedFirmware BuildFirmware() { return {FirmwareImage(), kCarriedFirmwareVersion}; }

}  // namespace zk
