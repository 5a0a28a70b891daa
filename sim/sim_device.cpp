/*
 * Plays the device in memory, for code that talks to it in feature reports. An accepted send is
 * copied into received_ and executed on the spot, which changes the memories and leaves results in
 * answer_; a read hands answer_ out and adds a status byte taken from the scripted queues. Since
 * the status comes from a script and not from the work, a test decides how long the device looks
 * busy. Countdowns for failures, wrong echoes, wrong checksums, a late input report and a
 * disconnect are consumed as transfers and commands go by.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace zk::sim {

namespace {

constexpr std::size_t kMaxReadCount = 12;  // R1..R12
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kEraseKeyH1 = 0x0C;
constexpr std::uint8_t kEraseKeyH2 = 0x34;
constexpr std::uint8_t kEraseDone = 0xFF;
constexpr std::uint8_t kVersionSelector = 0xFF;
constexpr std::uint8_t kSerialEepromLastTarget = 0xAE;  // device select of block 7

// What a reset device's serial number reads as: nibble-swapped on the wire.
constexpr std::array<std::uint8_t, 12> kDefaultSerial = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB,
                                                         0xED, 0x0F, 0x10, 0x32, 0x54, 0x76};

bool isWriteCommand(std::uint8_t command) {
  return command == op::kWrite || command == op::kWriteBlock;
}

}  // namespace

// Mixing in address bits 15-8 makes neighbouring 256-byte pages differ, so data written to the
// wrong page shows: 0x1234 gives 0x34 ^ 0x12 = 0x26.
std::uint8_t oldFirmwareByte(std::uint32_t address) {
  // Top bit always clear: never erased flash, so an image written over it
  // without an erase comes out wrong.
  return static_cast<std::uint8_t>((address ^ (address >> 8)) & 0x7F);
}

SimDevice::SimDevice() : flash(kFlashSize, 0x00), serial(kDefaultSerial) {
  eeprom.fill(kErased);
  eeprom[kFirmwareStateAddress] = 1;
  serialEeprom.fill(kErased);
  // Flash outside the image range keeps the 0x00 it was built with, neither erased nor old
  // firmware.
  for (std::uint32_t a = kImageStart; a < kImageEnd; ++a) flash[a] = oldFirmwareByte(a);
  setVersion("F1.26");
}

// Shorter text is padded with spaces, longer text is cut to the size of version.
void SimDevice::setVersion(std::string_view fiveChars) {
  version.fill(' ');
  for (std::size_t i = 0; i < version.size() && i < fiveChars.size(); ++i)
    version[i] = static_cast<std::uint8_t>(fiveChars[i]);
}

std::string SimDevice::versionText() const { return std::string(version.begin(), version.end()); }

// ---- The wire

bool SimDevice::lengthAccepted(std::size_t length) const {
  // Checked before the cast below, which would turn a negative reportLength into a huge size.
  if (length == 0 || reportLength <= 0) return false;
  const auto own = static_cast<std::size_t>(reportLength);
  return length == own || (acceptShortTransfers && length < own);
}

// sends_ and sendsOf_ count each attempt, refused ones too; receivedOf_ counts those that were
// executed.
bool SimDevice::setFeature(const std::uint8_t* report, std::size_t length) {
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
  // A report too short to reach byte 24 is filed and executed as command 0.
  const std::uint8_t command = length > out::kCommand ? report[out::kCommand] : 0;
  ++sends_;
  ++sendsOf_[command];

  // The length test stands before the report ID test, so an empty report is refused without
  // reading its first byte.
  bool ok = present_ && lengthAccepted(length) && report[out::kReportId] == 0;
  // A scripted failure is used up only by a send that would otherwise have been accepted.
  if (ok && failSends_ > 0) {
    --failSends_;
    ok = false;
  }
  if (ok) {
    // Clearing first makes the bytes a short transfer lacks read as 0, not as leftovers of the
    // previous command.
    received_.fill(0);
    std::copy_n(report, std::min(length, kReportSize), received_.begin());
    ++receivedOf_[command];
    execute();
  }
  record(TransferKind::Send, report, length, ok, command);
  // Comes after ok is settled and the transfer recorded: a disconnect due now lets this transfer
  // succeed and hits the next one.
  afterTransfer();
  return ok;
}

// Reading does not use up answer_, so a host that polls gets the same results again, each time
// with the next status.
bool SimDevice::getFeature(std::uint8_t* report, std::size_t length) {
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
  const std::uint8_t command = lastCommand();
  ++reads_;
  ++readsOf_[command];

  // The host asks for report ID 0, the only one the device has.
  bool ok = present_ && lengthAccepted(length) && report[in::kReportId] == 0;
  if (ok && failReads_ > 0) {
    --failReads_;
    ok = false;
  }
  if (ok) {
    // Taken only for a successful read, so a failed one costs no scripted status.
    const int status = nextStatus();
    for (std::size_t i = 0; i < length; ++i) {
      if (i == in::kStatus) {
        if (status == kStatusCommandCode)
          report[i] = command;
        else if (status != kStatusUntouched)
          report[i] = static_cast<std::uint8_t>(status);
      } else {
        // Bytes beyond the 25 of the layout read as 0 when reportLength is set larger.
        report[i] = i < kReportSize ? answer_[i] : 0;
      }
    }
  }
  record(TransferKind::Read, report, length, ok, command);
  afterTransfer();
  return ok;
}

// The queue of the last command goes first, then the general one, then defaultStatus. With {5, 0}
// scripted for a command, its reads see 5, then 0, then whatever the general queue or the default
// gives.
int SimDevice::nextStatus() {
  auto own = statusFor_.find(lastCommand());
  if (own != statusFor_.end() && !own->second.empty()) {
    const int s = own->second.front();
    own->second.pop_front();
    return s;
  }
  if (!statusNext_.empty()) {
    const int s = statusNext_.front();
    statusNext_.pop_front();
    return s;
  }
  return defaultStatus;
}

// ---- Commands

void SimDevice::execute() {
  answer_[in::kReportId] = 0;
  // The echo must be laid down before the command runs: R5..R12 share bytes 5-12 with E0..E7, and
  // results have to win. R1..R4 are not cleared and keep earlier values unless the command sets
  // them.
  std::copy_n(received_.begin() + out::kD0, out::kDataCount, answer_.begin() + in::kE0);

  const std::uint8_t command = lastCommand();
  switch (command) {
    case op::kReadEeprom:
      readEeprom();
      break;
    case op::kWrite:
      write();
      break;
    case op::kReadBattery:
      // High byte first: 0x0123 is sent as 0x01 in R1 and 0x23 in R2.
      result(1) = static_cast<std::uint8_t>(battery >> 8);
      result(2) = static_cast<std::uint8_t>(battery & 0xFF);
      break;
    case op::kReadSerial:
      for (std::size_t i = 0; i < serial.size(); ++i) result(i + 1) = serial[i];
      break;
    case op::kReadVersion:
      if (H1(received_) == kVersionSelector && H2(received_) == kVersionSelector &&
          H3(received_) == kVersionSelector) {
        for (std::size_t i = 0; i < version.size(); ++i) result(i + 1) = version[i];
      }
      break;
    case op::kReadOptionState:
      result(4) = writeBits ? kWriteBitsSet : 0x00;
      break;
    case op::kErase:
      eraseImage();
      break;
    case op::kEraseChip:
      eraseChip();
      break;
    case op::kEraseOptionBits:
      writeBits = false;
      break;
    case op::kSetWriteBits:
      setWriteBits();
      break;
    case op::kWriteBlock:
      writeBlock();
      break;
    default:  // write number and anything unknown: acknowledged only
      break;
  }

  // Runs after the write has taken effect, so the memory holds the right data and only the echo is
  // wrong. XOR with 0xFF changes whatever value D0 had.
  if (isWriteCommand(command) && corruptEchoes_ > 0) {
    --corruptEchoes_;
    answer_[in::kE0] ^= 0xFF;
  }
}

void SimDevice::readEeprom() {
  if (H1(received_) != kEepromTarget) return;
  const std::size_t address = (std::size_t{H2(received_)} << 8) | H3(received_);
  // A request for 16 bytes is answered with 12, all that the result bytes can hold.
  const std::size_t count = std::min<std::size_t>(H4(received_), kMaxReadCount);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t a = address + i;
    // Addresses past the end read as erased instead of wrapping round.
    result(i + 1) = a < eeprom.size() ? eeprom[a] : kErased;
  }
}

void SimDevice::write() {
  const std::uint8_t target = H1(received_);
  const std::size_t count = std::min<std::size_t>(H4(received_), out::kDataCount);
  if (target == kEepromTarget) {
    const std::size_t address = (std::size_t{H2(received_)} << 8) | H3(received_);
    for (std::size_t i = 0; i < count && address + i < eeprom.size(); ++i)
      eeprom[address + i] = D(received_, i);
  } else if (target >= kSerialEepromTarget && target <= kSerialEepromLastTarget &&
             (target & 1) == 0) {
    // I2C-style: the device select carries the 256-byte block, H3 the word.
    const std::size_t block = (target - kSerialEepromTarget) >> 1;
    // Target 0xAE is block 7, so with H3 = 0xFC the write starts at 7 * 256 + 252 = 2044. A write
    // that passes the end of a block runs on into the next.
    const std::size_t address = block * 256 + H3(received_);
    for (std::size_t i = 0; i < count && address + i < serialEeprom.size(); ++i)
      serialEeprom[address + i] = D(received_, i);
  }
}

void SimDevice::eraseImage() {
  const bool keys = H1(received_) == kEraseKeyH1 && H2(received_) == kEraseKeyH2;
  bool erased = false;
  if (keys) {
    // Only an erase with the right keys uses up a scripted failure.
    if (failErases_ > 0) {
      --failErases_;
    } else {
      std::fill(flash.begin() + kImageStart, flash.begin() + kImageEnd, kErased);
      erased = true;
    }
  }
  // Written on failure too, because answer_ could still hold the 0xFF of an earlier erase.
  result(1) = erased ? kEraseDone : 0x00;
  result(2) = erased ? kEraseDone : 0x00;
}

// Clears the whole flash, not just the image range, and sets no result bytes, so the answer does
// not tell whether the keys matched.
void SimDevice::eraseChip() {
  if (D(received_, 1) == 0x02 && D(received_, 2) == 0xAA && D(received_, 12) == 0x77)
    std::fill(flash.begin(), flash.end(), kErased);
}

// A mismatch leaves writeBits as it was. The host can learn the outcome through the option state
// command, which reports it in R4.
void SimDevice::setWriteBits() {
  const bool keys = H1(received_) == 0x1F && H2(received_) == 0x00 && H3(received_) == 0x00 &&
                    H4(received_) == 0x00 && D(received_, 0) == 0x01 &&
                    D(received_, 1) == 0x01 && D(received_, 2) == 0xBB &&
                    D(received_, 12) == 0x99;
  if (keys) writeBits = true;
}

void SimDevice::writeBlock() {
  const std::uint32_t address = (std::uint32_t{H1(received_)} << 16) |
                                (std::uint32_t{H2(received_)} << 8) | H3(received_);
  const bool wellFormed =
      H4(received_) == kBlockKind && received_[out::kBlockFlag] == kBlockFlagValue;
  // The whole block must lie inside the image; one that sticks out at either end is not written
  // even in part.
  const bool inImage = address >= kImageStart && address + kBlockBytes <= kImageEnd;
  if (wellFormed && writeBits && inImage) {
    // Programming can only clear bits, as in real flash: 0x5A over an erased 0xFF gives 0x5A, but
    // over an old 0x26 it gives 0x02.
    for (std::size_t i = 0; i < kBlockBytes; ++i) flash[address + i] &= D(received_, i);
  }

  // The sum covers what the flash holds now, so a block that did not take
  // shows up on the host's side.
  std::uint32_t sum = std::uint32_t{H1(received_)} + H2(received_) + H3(received_) + H4(received_);
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    // Addresses outside the flash count as erased bytes, which keeps the index within the vector.
    sum += a < kFlashSize ? flash[a] : kErased;
  }
  if (wrongChecksums_ > 0) {
    --wrongChecksums_;
    sum += 1;
  }
  // Low byte first, unlike the battery value: a sum of 0x0812 gives R1 = 0x12 and R2 = 0x08.
  result(1) = static_cast<std::uint8_t>(sum & 0xFF);
  result(2) = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
}

// ---- Scripting

void SimDevice::scriptStatusFor(std::uint8_t command, std::vector<int> statuses) {
  // Statuses are appended, so repeated calls queue up behind one another.
  auto& queue = statusFor_[command];
  queue.insert(queue.end(), statuses.begin(), statuses.end());
}

void SimDevice::scriptStatusNext(std::vector<int> statuses) {
  statusNext_.insert(statusNext_.end(), statuses.begin(), statuses.end());
}

// Refused transfers count as well. With 1 the next transfer still completes and the device is gone
// after it; with 0 or less it goes during this call.
void SimDevice::disappearAfter(int transfers) {
  if (!present_) return;
  if (transfers <= 0) {
    vanish();
  } else {
    disappearIn_ = transfers;
  }
}

void SimDevice::vanish() {
  // Cleared before the callback, so a transfer tried from inside it is already refused.
  present_ = false;
  disappearIn_ = -1;
  if (onDisconnect) onDisconnect();
}

// Only the last exchange is forgotten; memories, write bits, scripts and counters outlive the
// reconnect, and no callback is called.
void SimDevice::reconnect() {
  present_ = true;
  disappearIn_ = -1;
  answer_.fill(0);
  received_.fill(0);
}

void SimDevice::emitInputReport(std::vector<std::uint8_t> bytes) {
  if (present_ && onInputReport) onInputReport(bytes);
}

void SimDevice::emitInputReportAfter(int transfers, std::vector<std::uint8_t> bytes) {
  if (transfers <= 0) {
    emitInputReport(std::move(bytes));
    return;
  }
  // There is room for one pending report: a second call replaces the first and its countdown.
  pendingInput_ = std::move(bytes);
  inputIn_ = transfers;
}

void SimDevice::afterTransfer() {
  // The input report goes before the disconnect: when both fall due on the same transfer, the
  // other order would drop it, since an absent device emits nothing.
  if (inputIn_ > 0 && --inputIn_ == 0) {
    inputIn_ = -1;
    emitInputReport(std::move(pendingInput_));
    pendingInput_.clear();
  }
  if (disappearIn_ > 0 && --disappearIn_ == 0) vanish();
}

// ---- Recording

void SimDevice::record(TransferKind kind, const std::uint8_t* bytes, std::size_t length, bool ok,
                       std::uint8_t command) {
  if (!recording) return;
  // The bytes are copied, as the buffer belongs to the caller. For a failed read they are what the
  // caller had put there.
  transfers_.push_back({kind, length, std::vector<std::uint8_t>(bytes, bytes + length), ok, command});
}

// Refused sends are included, so check ok where that matters; nothing is found for the time
// recording was off.
std::vector<Transfer> SimDevice::sentOf(std::uint8_t command) const {
  std::vector<Transfer> out;
  for (const Transfer& t : transfers_)
    if (t.kind == TransferKind::Send && t.command == command) out.push_back(t);
  return out;
}

void SimDevice::clearRecording() {
  transfers_.clear();
  sends_ = 0;
  reads_ = 0;
  sendsOf_.fill(0);
  receivedOf_.fill(0);
  readsOf_.fill(0);
}

// The result is a flash address, not an offset into the image: base 0x2000 and index 3 give
// 0x2003. An image that runs past the flash differs at the first address beyond it, and an empty
// one has no difference.
std::optional<std::uint32_t> firstFlashDifference(const SimDevice& device,
                                                  std::span<const std::uint8_t> image,
                                                  std::uint32_t base) {
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::size_t a = base + i;
    if (a >= device.flash.size() || device.flash[a] != image[i])
      return static_cast<std::uint32_t>(a);
  }
  return std::nullopt;
}

}  // namespace zk::sim
