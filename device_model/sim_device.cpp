/*
 * Plays a device that takes a command by SetFeature and gives its answer by GetFeature. A sent
 * frame goes through receive to execute, which changes the memories and builds the answer in
 * built_; the answer is then published at once, after a busy period, or late. GetFeature copies
 * answer_ and lays a status byte over it. There is no thread or timer behind this: finished slow
 * work is noticed by settle at the next transfer. Faults are armed beforehand as counters or
 * one-shot values and are used up as matching commands pass.
 */
#include "device_model/sim_device.h"

#include <algorithm>
#include <chrono>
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

// A transfer takes `latency`, however coarse the system's sleep: Windows
// sleeps whole milliseconds and returns at once from a shorter one, so the
// rest is waited out on the steady clock.
void take(std::chrono::microseconds latency) {
  if (latency.count() <= 0) return;
  // Fixed before the sleep, so the time slept counts towards the latency; a sleep that overruns is
  // not made up for.
  const auto until = std::chrono::steady_clock::now() + latency;
  std::this_thread::sleep_for(latency);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

bool isWriteCommand(std::uint8_t command) {
  return command == op::kWrite || command == op::kWriteBlock;
}

}  // namespace

// Address 0x6123 gives 0x23 ^ 0x61 = 0x42. Writing 0xFF over it without an erase leaves 0x42,
// since writeBlock can only clear bits.
std::uint8_t oldFirmwareByte(std::uint32_t address) {
  // Top bit always clear: never erased flash, so an image written over it
  // without an erase comes out wrong.
  return static_cast<std::uint8_t>((address ^ (address >> 8)) & 0x7F);
}

SimDevice::SimDevice() : flash(kFlashSize, 0x00), serial(kDefaultSerial) {
  eeprom.fill(kErased);
  // Must follow the fill, which would wipe it.
  eeprom[kFirmwareStateAddress] = 1;
  serialEeprom.fill(kErased);
  for (std::uint32_t a = kImageStart; a < kImageEnd; ++a) flash[a] = oldFirmwareByte(a);
  setVersion("F1.26");
}

// A shorter text is padded with spaces, a longer one cut to the size of `version`.
void SimDevice::setVersion(std::string_view fiveChars) {
  version.fill(' ');
  for (std::size_t i = 0; i < version.size() && i < fiveChars.size(); ++i)
    version[i] = static_cast<std::uint8_t>(fiveChars[i]);
}

std::string SimDevice::versionText() const { return std::string(version.begin(), version.end()); }

// ---- The wire

bool SimDevice::lengthAccepted(std::size_t length) const {
  // With reportLength 22, a transfer of 22 bytes passes, one of 20 only with acceptShortTransfers,
  // and 0 or 23 fail.
  if (length == 0 || reportLength <= 0) return false;
  const auto own = static_cast<std::size_t>(reportLength);
  return length == own || (acceptShortTransfers && length < own);
}

bool SimDevice::SetFeature(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* report = bytes.data();
  const std::size_t length = bytes.size();
  take(latency);
  const std::uint8_t command = length > wire::kCommand ? report[wire::kCommand] : 0;
  // Runs before settle, so a hook that moves the clock or changes the device already affects this
  // transfer.
  if (beforeTransfer) beforeTransfer(TransferKind::Send, command);
  settle();
  // Counts attempts, including those that fail below; receivedOf_ counts only the accepted ones.
  ++sends_;
  ++sendsOf_[command];

  // The length is tested before the report ID is read, so an empty report is never indexed. An
  // armed failure is used up only by a send that would have passed.
  bool ok = present_ && lengthAccepted(length) && report[wire::kReportId] == 0;
  if (ok && failSends_ > 0) {
    --failSends_;
    ok = false;
  }
  if (ok) {
    // Cleared first, so that a short transfer leaves no bytes of the command before it.
    received_.fill(0);
    std::copy_n(report, std::min(length, wire::kLength), received_.begin());
    ++receivedOf_[command];
    receive();
  }
  record(TransferKind::Send, report, length, ok, command);
  afterTransfer();
  return ok;
}

bool SimDevice::GetFeature(std::span<std::uint8_t> bytes) {
  std::uint8_t* report = bytes.data();
  const std::size_t length = bytes.size();
  take(latency);
  // A read carries no command of its own and is filed under the last one received.
  const std::uint8_t command = lastCommand();
  if (beforeTransfer) beforeTransfer(TransferKind::Read, command);
  settle();
  ++reads_;
  ++readsOf_[command];

  // The host asks for report ID 0, the only one the device has.
  bool ok = present_ && lengthAccepted(length) && report[wire::kReportId] == 0;
  if (ok && failReads_ > 0) {
    --failReads_;
    ok = false;
  }
  if (ok) {
    // Taken even when the next line overrides it, so a read during busy time uses up one scripted
    // status.
    int status = nextStatus();
    if (working_ || refused_) status = busyStatus;
    const bool hasStatus = length > wire::kStatus;
    // Saved before the copy overwrites it, for the case where the host must find its own byte
    // unchanged.
    const std::uint8_t hostStatus = hasStatus ? report[wire::kStatus] : 0;
    std::copy_n(answer_.begin(), std::min(length, wire::kLength), report);
    if (length > wire::kLength) std::fill(report + wire::kLength, report + length, 0);
    if (hasStatus) {
      if (status == kStatusCommandCode)
        report[wire::kStatus] = command;
      else if (status == kStatusUntouched)
        report[wire::kStatus] = hostStatus;
      else
        report[wire::kStatus] = static_cast<std::uint8_t>(status);
    }
    // Comes after the copy, because it may clear answer_ or publish the next answer.
    afterRead(hasStatus ? report[wire::kStatus] : 0);
  }
  record(TransferKind::Read, report, length, ok, command);
  afterTransfer();
  return ok;
}

// The command's own queue goes first, then the common one, then the default. With 2 and 1 queued,
// three reads give 2, 1 and defaultStatus.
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

std::chrono::microseconds SimDevice::now() const {
  // With `clock` set, busy periods end by its time and not by the real one.
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               poweredOn_);
}

void SimDevice::receive() {
  if (working_) {
    // SetFeature still reports success in all three cases. Only one command is held, so a second
    // deferred one replaces the first. A refusal lasts beyond the busy period: reads show
    // busyStatus until the next command is taken up.
    switch (whileWorking_) {
      case WhileBusy::Dropped: break;
      case WhileBusy::Deferred: held_ = received_; break;
      case WhileBusy::AnsweredBusy: refused_ = true; break;
    }
    return;
  }
  refused_ = false;
  // A late answer comes out with the command after its own.
  if (late_) {
    // If A was late and B follows, the first read gives A's answer, and afterRead then publishes
    // B's for the second.
    publish(*late_);
    late_.reset();
    catchingUp_ = true;
  }
  // One-shot: the command changes nothing and gets no answer, though the host saw the send
  // succeed.
  if (dropNext_ != kNotArmed && (dropNext_ == kAnyCommand || dropNext_ == lastCommand())) {
    dropNext_ = kNotArmed;
    // Otherwise the next command's answer would be held back as if a late one stood before it.
    catchingUp_ = false;
    return;
  }
  execute(received_);
}

void SimDevice::execute(const wire::Frame& command) {
  executing_ = command;
  // built_ is not cleared here, so result bytes that a command does not set keep what an earlier
  // answer left in them.
  built_[wire::kReportId] = 0;
  // The echo: the received data bytes, back in the same place.
  std::copy_n(executing_.begin() + wire::kData, wire::kDataBytes, built_.begin() + wire::kData);

  const std::uint8_t code = executing_[wire::kCommand];
  const BusyPeriod* slow = nullptr;
  switch (code) {
    case op::kReadEeprom: readEeprom(); break;
    case op::kWrite:
      // Set only when the write found a memory to go to; a refused command is answered without a
      // busy period.
      if (write()) slow = &eepromBusy;
      break;
    case op::kReadBattery:
      // High byte first: 0x0BB8 goes out as 0x0B, 0xB8.
      result(1) = static_cast<std::uint8_t>(battery >> 8);
      result(2) = static_cast<std::uint8_t>(battery & 0xFF);
      break;
    case op::kReadSerial:
      for (std::size_t i = 0; i < serial.size(); ++i) result(i + 1) = serial[i];
      // Changed after the copy, so this answer has the old number and the next read the new one.
      if (serialChangesAfterRead) serial.back() ^= 0x01;
      break;
    case op::kReadVersion:
      if (h(1) == kVersionSelector && h(2) == kVersionSelector && h(3) == kVersionSelector) {
        for (std::size_t i = 0; i < version.size(); ++i) result(i + 1) = version[i];
        if (versionChangesAfterRead) version.back() ^= 0x01;
      }
      break;
    case op::kReadOptionState: result(4) = writeBits ? kWriteBitsSet : 0x00; break;
    case op::kErase:
      if (eraseImage()) slow = &eraseBusy;
      break;
    case op::kEraseChip: eraseChip(); break;
    case op::kEraseOptionBits: writeBits = false; break;
    case op::kSetWriteBits: setWriteBits(); break;
    case op::kWriteBlock: writeBlock(); break;
    default:  // write number and anything unknown: acknowledged only
      break;
  }

  // Only the echo is spoilt, 0x5A coming back as 0xA5; what was written to memory stays right.
  if (isWriteCommand(code) && corruptEchoes_ > 0) {
    --corruptEchoes_;
    for (std::size_t i = 0; i < wire::kDataBytes; ++i) {
      if (corruptEchoByte_ == kAllEchoBytes || static_cast<std::size_t>(corruptEchoByte_) == i)
        built_[wire::kData + i] ^= 0xFF;
    }
  }
  if (onExecuted) onExecuted({executing_, built_});

  // Cleared whichever way the answer goes, so it applies to one command.
  const bool catchingUp = std::exchange(catchingUp_, false);
  // The memory has already changed; only the answer waits. This comes before the late case, so a
  // slow command leaves lateNext_ armed.
  if (slow != nullptr && slow->length.count() > 0) {
    working_ = true;
    workingUntil_ = now() + slow->length;
    whileWorking_ = slow->commands;
    slowAnswer_ = built_;
    return;
  }
  if (lateNext_ != kNotArmed && (lateNext_ == kAnyCommand || lateNext_ == code)) {
    lateNext_ = kNotArmed;
    late_ = built_;
    return;
  }
  if (catchingUp) {
    afterLateRead_ = built_;
    return;
  }
  publish(built_);
}

void SimDevice::settle() {
  if (!working_ || now() < workingUntil_) return;
  working_ = false;
  // The slow answer goes out before the held command runs, whose own answer may then replace it.
  // That command's busy period counts from this moment, not from the end of the previous one.
  publish(slowAnswer_);
  if (held_) {
    const wire::Frame command = *held_;
    held_.reset();
    execute(command);
  }
}

void SimDevice::afterRead(std::uint8_t status) {
  // A status of 0, 1 or the command's code ends the exchange. On another value the answer is kept,
  // so that the host can read again.
  const bool done = status <= 1 || status == lastCommand();
  if (done && answerBuffer == AnswerBuffer::ClearedAfterRead) {
    answer_.fill(0);
    built_.fill(0);
  }
  if (afterLateRead_) {
    publish(*afterLateRead_);
    afterLateRead_.reset();
  }
}

void SimDevice::readEeprom() {
  // Another target leaves the result bytes as they were.
  if (h(1) != kEepromTarget) return;
  // H2 0x01, H3 0xFE and H4 4 read 0x1FE to 0x201; addresses past the end read as 0xFF.
  const std::size_t address = (std::size_t{h(2)} << 8) | h(3);
  const std::size_t count = std::min<std::size_t>(h(4), kMaxReadCount);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t a = address + i;
    result(i + 1) = a < eeprom.size() ? eeprom[a] : kErased;
  }
}

// True means the target exists, which starts the busy period, even when eepromWritesStored is off
// and nothing is kept.
bool SimDevice::write() {
  const std::uint8_t target = h(1);
  const std::size_t count = std::min<std::size_t>(h(4), wire::kDataBytes);
  if (count == 0) return false;
  if (target == kEepromTarget) {
    const std::size_t address = (std::size_t{h(2)} << 8) | h(3);
    // Bytes beyond the end are dropped, not wrapped round.
    for (std::size_t i = 0; eepromWritesStored && i < count && address + i < eeprom.size(); ++i)
      eeprom[address + i] = d(i);
    return true;
  }
  if (target >= kSerialEepromTarget && target <= kSerialEepromLastTarget && (target & 1) == 0) {
    // I2C-style: the device select carries the 256-byte block, H3 the word.
    const std::size_t block = (target - kSerialEepromTarget) >> 1;
    // A target 4 above the first is block 2; with H3 0x10 the address is 2 * 256 + 16 = 528.
    const std::size_t address = block * 256 + h(3);
    for (std::size_t i = 0; i < count && address + i < serialEeprom.size(); ++i)
      serialEeprom[address + i] = d(i);
    return true;
  }
  return false;
}

bool SimDevice::eraseImage() {
  const bool keys = h(1) == kEraseKeyH1 && h(2) == kEraseKeyH2;
  bool erased = false;
  if (keys) {
    // An armed failure is used up only by an erase with the right keys. The host sees zeros in
    // both result bytes, just as with wrong keys.
    if (failErases_ > 0) {
      --failErases_;
    } else {
      std::fill(flash.begin() + kImageStart, flash.begin() + kImageEnd, kErased);
      erased = true;
    }
  }
  result(1) = erased ? kEraseDone : 0x00;
  result(2) = erased ? kEraseDone : 0x00;
  return erased;
}

void SimDevice::eraseChip() {
  // Fills the whole flash, not just the image. With other key bytes nothing happens, and no result
  // byte tells the host.
  if (d(1) == 0x02 && d(2) == 0xAA && d(12) == 0x77) std::fill(flash.begin(), flash.end(), kErased);
}

void SimDevice::setWriteBits() {
  const bool keys = h(1) == 0x1F && h(2) == 0x00 && h(3) == 0x00 && h(4) == 0x00 && d(0) == 0x01 &&
                    d(1) == 0x01 && d(2) == 0xBB && d(12) == 0x99;
  // A mismatch leaves the bits as they were; it does not clear them.
  if (keys) writeBits = true;
}

void SimDevice::writeBlock() {
  const std::uint32_t address = (std::uint32_t{h(1)} << 16) | (std::uint32_t{h(2)} << 8) | h(3);
  const bool wellFormed = h(4) == kBlockKind && received_[wire::kBlockMark] == kBlockFlagValue;
  // The whole block must fit: with 16-byte blocks and an image ending at 0x1FFFF, 0x1FFF0 is the
  // last address accepted.
  const bool inImage = address >= kImageStart && address + kBlockBytes <= kImageEnd;
  if (wellFormed && writeBits && inImage) {
    // Writing can only clear bits, as in real flash: 0xFF takes any value, but 0x42 & 0x0F leaves
    // 0x02. Hence the erase must come first.
    for (std::size_t i = 0; i < kBlockBytes; ++i) flash[address + i] &= d(i);
  }
  if (wellFormed && !writeBits && inImage && checksumRule == ChecksumRule::DataReceived) {
    // Counts blocks whose sum will look right to the host although the flash was not touched.
    ++confirmedUnwritten_;
  }

  // Read back, the sum covers what the flash holds now, so a block that
  // did not take shows up on the host's side; received, it does not.
  std::uint32_t sum = std::uint32_t{h(1)} + h(2) + h(3) + h(4);
  // Runs for refused blocks too, so the host gets a sum in any case and must judge by its value.
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    if (checksumRule == ChecksumRule::DataReceived) {
      sum += d(i);
    } else {
      sum += a < kFlashSize ? flash[a] : kErased;
    }
  }
  if (wrongChecksums_ > 0) {
    --wrongChecksums_;
    sum += 1;
  }
  // Low byte first: 0x10A4 goes out as 0xA4, 0x10. Four header bytes and 16 data bytes add up to
  // 5100 at most, so 16 bits hold the sum.
  result(1) = static_cast<std::uint8_t>(sum & 0xFF);
  result(2) = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
}

// ---- Recording

void SimDevice::record(TransferKind kind, const std::uint8_t* bytes, std::size_t length, bool ok,
                       std::uint8_t command) {
  // The counters go on with recording off; only the copies of the bytes are saved.
  if (!recording) return;
  transfers_.push_back(
      {kind, length, std::vector<std::uint8_t>(bytes, bytes + length), ok, command});
}

// Includes sends that failed, marked by `ok`.
std::vector<Transfer> SimDevice::sentOf(std::uint8_t command) const {
  std::vector<Transfer> out;
  for (const Transfer& t : transfers_)
    if (t.kind == TransferKind::Send && t.command == command) out.push_back(t);
  return out;
}

// Clears the log and the transfer counters; memories and armed faults stay as they are.
void SimDevice::clearRecording() {
  transfers_.clear();
  sends_ = 0;
  reads_ = 0;
  sendsOf_.fill(0);
  receivedOf_.fill(0);
  readsOf_.fill(0);
}

std::optional<std::uint32_t> firstFlashDifference(const SimDevice& device,
                                                  std::span<const std::uint8_t> image,
                                                  std::uint32_t base) {
  // Compared a range at once: the fault sweep asks this twice a run.
  const std::size_t inFlash = base < device.flash.size() ? device.flash.size() - base : 0;
  const std::size_t length = std::min(image.size(), inFlash);
  // Clamped, so that a base beyond the flash gives an empty range and not an iterator past the
  // end.
  const auto flash = device.flash.begin() +
                     static_cast<std::ptrdiff_t>(std::min<std::size_t>(base, device.flash.size()));
  const auto end = flash + static_cast<std::ptrdiff_t>(length);
  // If the flash ends first, the first address past it is the difference: a 32-byte image with 16
  // bytes of room gives base + 16.
  if (std::equal(flash, end, image.begin()))  // a memcmp
    return image.size() > length ? std::optional<std::uint32_t>(base + length) : std::nullopt;
  // A difference is known to exist here, so `at` is never the end.
  const auto [at, unused] = std::mismatch(flash, end, image.begin());
  return static_cast<std::uint32_t>(base + static_cast<std::size_t>(at - flash));
}

}  // namespace zk::sim
