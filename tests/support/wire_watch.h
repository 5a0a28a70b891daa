// The wire oracle: follows the core's transfers and judges, from the
// answers the core got, whether a whole image was written and confirmed:
// since the last erase request every block confirmed, then EEPROM byte 254
// written 1 and confirmed, or read back as 1. A read confirms the command
// of the last send when that send reached the device and the read came
// back done (status 0, 1 or the command code) with the 16 data bytes
// echoed — and, for a block, the device's checksum equal to the block's
// own. A read of byte 254 needs no echo.
//
// It reads the reports with the device's contract (device_contract.h),
// never with the program's layout or command constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device_contract.h"

namespace zk::test {

class WireWatch {
 public:
  static constexpr std::size_t kBlocks =
      (contract::kImageEnd - contract::kImageStart) / contract::kBlockBytes;

  explicit WireWatch(std::span<const std::uint8_t> image)
      : image_(image), confirmed_(kBlocks, false) {}

  // A send of `out`, and whether it reached the device.
  void sent(const contract::Frame& out, bool reached);
  // A read into `in`, and whether it succeeded.
  void read(const contract::Frame& in, bool ok);

  bool completeVerifiedUpdate() const { return marked_; }
  std::size_t blocksConfirmed() const { return confirmedCount_; }

 private:
  static bool isStateWrite(const contract::Frame& out);
  static bool isStateRead(const contract::Frame& out);
  bool echoed(const contract::Frame& in) const;
  void confirmBlock(const contract::Frame& in);

  std::span<const std::uint8_t> image_;
  contract::Frame lastSent_{};
  bool haveSent_ = false;
  bool reached_ = false;
  std::vector<bool> confirmed_;
  std::size_t confirmedCount_ = 0;
  bool marked_ = false;
};

}  // namespace zk::test
