/*
 * Turns the stream of sends and reads into a running verdict on one image update. sent() stores
 * the report and withdraws whatever its command puts in doubt; read() matches the answer against
 * that stored report and gives confirmations back. Blocks may be confirmed in any order, because
 * each has its own flag, but the completion mark is granted only while the tally is full, so the
 * state byte has to come last.
 */
#include "wire_watch.h"

#include <algorithm>

namespace zk::test {

using namespace contract;

void WireWatch::sent(const Frame& out, bool reached) {
  // A resend of the same report keeps what the earlier one achieved.
  reached_ = (haveSent_ && out == lastSent_) ? (reached_ || reached) : reached;
  // Stored after the comparison above, which still needs the previous report.
  lastSent_ = out;
  haveSent_ = true;
  switch (out[kCommandByte]) {
    case kErase:
    case kEraseChip:
      std::fill(confirmed_.begin(), confirmed_.end(), false);
      confirmedCount_ = 0;
      marked_ = false;
      break;
    // Writing a block withdraws the mark but keeps the block confirmations, so the state byte
    // alone has to be confirmed or read again.
    case kWriteBlock: marked_ = false; break;
    case kWrite:
      if (isStateWrite(out)) marked_ = false;
      break;
    default: break;
  }
}

void WireWatch::read(const Frame& in, bool ok) {
  if (!ok || !haveSent_ || !reached_) return;
  const std::uint8_t command = lastSent_[kCommandByte];
  const std::uint8_t status = in[kStatusByte];
  if (status > kStatusDoneOne && status != command) return;  // busy
  if (command == kWriteBlock) {
    if (echoed(in)) confirmBlock(in);
  } else if (command == kWrite && isStateWrite(lastSent_)) {
    if (echoed(in)) marked_ = lastSent_[kD0] == kFirmwareComplete && confirmedCount_ == kBlocks;
  } else if (command == kReadEeprom && isStateRead(lastSent_)) {
    // The device's own word on byte 254, read back after the blocks.
    marked_ = in[kR1] == kFirmwareComplete && confirmedCount_ == kBlocks;
  }
}

bool WireWatch::isStateWrite(const Frame& out) {
  return out[kH1] == kEepromTarget && out[kH2] == 0 && out[kH3] == kFirmwareStateAddress &&
         out[kH4] == 1;
}

bool WireWatch::isStateRead(const Frame& out) {
  return out[kH1] == kEepromTarget && out[kH2] == 0 && out[kH3] == kFirmwareStateAddress &&
         out[kH4] >= 1;
}

bool WireWatch::echoed(const Frame& in) const {
  return std::equal(lastSent_.begin() + kD0, lastSent_.begin() + kD0 + kDataBytes,
                    in.begin() + kE0);
}

void WireWatch::confirmBlock(const Frame& in) {
  const Frame& out = lastSent_;
  const std::uint32_t address =
      std::uint32_t{out[kH1]} << 16 | std::uint32_t{out[kH2]} << 8 | out[kH3];
  if (out[kH4] != kBlockKind || out[kBlockFlagByte] != kBlockFlag) return;
  if (address < kImageStart || address >= kImageEnd || address % kBlockBytes != 0) return;
  // The range check above keeps this unsigned subtraction from wrapping.
  const std::size_t offset = address - kImageStart;
  if (!std::equal(out.begin() + kD0, out.begin() + kD0 + kBlockBytes,
                  image_.begin() + static_cast<std::ptrdiff_t>(offset)))
    return;
  // The block's own sum: header bytes 1-4 and the 16 data bytes.
  unsigned sum = 0;
  for (std::size_t i = kH1; i < kD0 + kBlockBytes; ++i) sum += out[i];
  // The device's sum arrives low byte first: 0x34 then 0x12 gives 0x1234.
  const unsigned answered = in[kR1] | in[kR1 + 1] << 8;
  if (answered != (sum & 0xFFFF)) return;
  // A block confirmed twice counts once, which keeps confirmedCount_ equal to the number of set
  // flags.
  if (!confirmed_[offset / kBlockBytes]) {
    confirmed_[offset / kBlockBytes] = true;
    ++confirmedCount_;
  }
}

}  // namespace zk::test
