// A simulated device: the far end of the 25-byte feature-report wire, with
// its memories, its command set and faults that can be scripted on cue.
//
// How the model behaves (where the wire contract leaves a choice, the
// choice a small bootloader of this kind plausibly makes):
// - A send puts the output report into the device, which executes the
//   command in byte 24 at once and builds its answer. A read hands out the
//   last answer; a read without a new command returns the same answer
//   again. Each read chooses its own status byte (see status scripting).
// - The answer lives in one buffer of the device that is never cleared:
//   every command writes report ID 0, the echo of the received D0-D15 into
//   bytes 5-20 and its own result bytes; result bytes a command does not
//   produce keep what earlier answers left. Bytes 21-23 stay 0.
// - A failed send does not reach the device (nothing executed); a failed
//   read leaves the host's buffer untouched.
// - A transfer whose length differs from FeatureReportByteLength() fails
//   (unless acceptShortTransfers allows a shorter one). A transfer reads or
//   writes exactly `length` bytes of the host's buffer, so a host that asks
//   for more than its buffer holds is caught by AddressSanitizer.
// - Memory commands:
//   71 read EEPROM: H1 = 0x0A, H2/H3 address (MSB first), H4 count (at most
//      12 are answered): R1.. the bytes; addresses past the EEPROM read 0xFF.
//      Another H1 answers no result bytes.
//   63 write: H1 = 0x0A writes H4 bytes (at most 16) from D0 into the
//      EEPROM at H2/H3. H1 = 0xA0 + (bits 8-10 << 1), an I2C-style device
//      select (0xA0..0xAE, even), writes the serial EEPROM at
//      ((H1 - 0xA0) >> 1) * 256 + H3, the way a 2 KiB serial EEPROM is
//      addressed; H2 is not looked at then. Anything else is ignored (still
//      echoed and answered done). Bytes past the end of a memory are dropped.
// - 45 battery: R1 high, R2 low byte of `battery`. 9 serial: R1-R12.
//   75 with H1 = H2 = H3 = 0xFF: R1-R5 the version characters; other
//   headers: no result bytes. 20 write number: acknowledged, no effect.
//   19 option state: R4 = 0xE0 with the write bits set, else 0x00.
// - 25 erase (H1 = 0x0C, H2 = 0x34): the image area 0x6000..0x1FFFF becomes
//   0xFF, R1 = R2 = 0xFF. Other keys, or a scripted erase failure: nothing
//   erased, R1 = R2 = 0x00. Erasing does not need the write bits.
//   28 erase chip (D1 = 0x02, D2 = 0xAA, D12 = 0x77): all of flash
//   0..0x1FFFF becomes 0xFF; other keys are ignored.
//   65 erase option bits: the write bits are cleared.
//   77 set write bits (H1 = 0x1F, H2 = H3 = H4 = 0, D0 = D1 = 0x01,
//   D2 = 0xBB, D12 = 0x99): the write bits are set; other keys are ignored.
// - 68 firmware block (H1..H3 24-bit address, H4 = 0x1C, byte 21 = 0x22):
//   the 16 data bytes are programmed with flash semantics (flash &= data:
//   programming only clears bits) when the write bits are set and the whole
//   block lies inside 0x6000..0x1FFFF. R1 low, R2 high byte of the device's
//   checksum: the 16-bit sum of the received bytes 1-4 and of the 16 flash
//   bytes read back at the address after programming (flash outside
//   0..0x1FFFF reads 0xFF). A block that did not program, or programmed
//   over unerased flash, therefore answers a checksum other than the host's.
//   The contract only speaks of "the device's block checksum": with
//   checksumRule = DataReceived the device sums the 16 data bytes it
//   received instead, and confirms a block whatever its flash holds.
// - Unknown commands are echoed and answered done, with no result bytes.
// - R5-R12 share bytes 5-12 with the echo: a command that answers more
//   than four result bytes (serial number, version, long EEPROM reads)
//   overwrites the echo there, since the host reads results, not the echo,
//   for those commands.
// - Power-on state (the constructor): EEPROM all 0xFF except byte 254 = 1
//   (complete firmware); serial EEPROM all 0xFF; flash 0..0x5FFF 0x00 (the
//   resident loader) and the image area filled by oldFirmwareByte() (a
//   previous firmware that is not 0xFF, so programming it without an erase
//   corrupts it); battery raw 3662 (about 4000 mV); version "F1.26"; write
//   bits set; the serial number below.
//
// Not thread-safe: the host drives it from one thread, as the program does.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::sim {

// The 25-byte feature report as the device reads and answers it, spelt from
// the device's wire contract (the simulator shares no constant with the
// program it stands in for).
namespace wire {
inline constexpr std::size_t kLength = 25;
using Frame = std::array<std::uint8_t, kLength>;
inline constexpr std::size_t kReportId = 0;  // always 0
inline constexpr std::size_t kHeader = 1;    // bytes 1-4: target or address, count or kind
inline constexpr std::size_t kData = 5;      // bytes 5-20: data received, echoed back in place
inline constexpr std::size_t kDataBytes = 16;
inline constexpr std::size_t kResult = 1;      // bytes 1-12 of an answer: its results
inline constexpr std::size_t kBlockMark = 21;  // of a firmware block
inline constexpr std::size_t kCommand = 24;    // of a received report
inline constexpr std::size_t kStatus = 24;     // of an answer
}  // namespace wire

// Command codes the device understands.
namespace op {
inline constexpr std::uint8_t kReadSerial = 0x09;
inline constexpr std::uint8_t kReadOptionState = 0x13;
inline constexpr std::uint8_t kWriteNumber = 0x14;
inline constexpr std::uint8_t kErase = 0x19;
inline constexpr std::uint8_t kEraseChip = 0x1C;
inline constexpr std::uint8_t kReadBattery = 0x2D;
inline constexpr std::uint8_t kWrite = 0x3F;
inline constexpr std::uint8_t kEraseOptionBits = 0x41;
inline constexpr std::uint8_t kWriteBlock = 0x44;
inline constexpr std::uint8_t kReadEeprom = 0x47;
inline constexpr std::uint8_t kReadVersion = 0x4B;
inline constexpr std::uint8_t kSetWriteBits = 0x4D;
}  // namespace op

inline constexpr std::size_t kDeviceReportLength = 25;
inline constexpr std::size_t kEepromSize = 256;
inline constexpr std::size_t kSerialEepromSize = 0x800;
inline constexpr std::uint32_t kFlashSize = 0x20000;
inline constexpr std::uint32_t kImageStart = 0x6000;
inline constexpr std::uint32_t kImageEnd = 0x20000;
inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::uint16_t kFirmwareStateAddress = 254;
inline constexpr std::uint8_t kEepromTarget = 0x0A;
inline constexpr std::uint8_t kSerialEepromTarget = 0xA0;  // device select, block 0
inline constexpr std::uint8_t kBlockKind = 0x1C;           // H4 of a firmware block
inline constexpr std::uint8_t kBlockFlagValue = 0x22;      // byte 21 of a firmware block
inline constexpr std::uint8_t kWriteBitsSet = 0xE0;        // R4 of the option state

// Status script entries: 0..255 are answered literally; these two are not
// byte values.
inline constexpr int kStatusUntouched = -1;    // byte 24 of the host's buffer is left as it is
inline constexpr int kStatusCommandCode = -2;  // the code of the command being answered

// Byte `address` of the previous firmware the device comes with.
std::uint8_t oldFirmwareByte(std::uint32_t address);

enum class TransferKind { Send, Read };

struct Transfer {
  TransferKind kind;
  std::size_t length;  // as the host asked
  // Send: the bytes the host sent. Read: the host's buffer after the read
  // (the answer when ok; the host's own bytes, presets included, when not).
  std::vector<std::uint8_t> bytes;
  bool ok;
  // Send: byte 24 of the sent report. Read: the command being answered
  // (the last one the device received; 0 before any).
  std::uint8_t command;
};

class SimDevice {
 public:
  SimDevice();

  // ---- The wire, as a HID transport hands it over: whole transfers of
  // `report.size()` bytes, report[0] the report ID.
  int FeatureReportByteLength() const { return reportLength; }
  bool SetFeature(std::span<const std::uint8_t> report);
  bool GetFeature(std::span<std::uint8_t> report);

  // ---- Memory and identity, public so tests and the demo panel can set and inspect them.
  std::array<std::uint8_t, kEepromSize> eeprom{};
  std::array<std::uint8_t, kSerialEepromSize> serialEeprom{};
  std::vector<std::uint8_t> flash;  // kFlashSize bytes, address = index
  std::uint16_t battery = 3662;     // raw reading
  std::array<std::uint8_t, 12> serial{};
  std::array<std::uint8_t, 5> version{};
  bool writeBits = true;

  void setVersion(std::string_view fiveChars);  // shorter texts are padded with blanks
  std::string versionText() const;
  std::uint8_t firmwareState() const { return eeprom[kFirmwareStateAddress]; }

  // The device's own answer buffer and the last report it received.
  const wire::Frame& answer() const { return answer_; }
  const wire::Frame& lastReceived() const { return received_; }
  std::uint8_t lastCommand() const { return received_[wire::kCommand]; }

  // ---- Faults and scripting.
  // What the block checksum sums besides the header (see above).
  enum class ChecksumRule { FlashReadBack, DataReceived };
  ChecksumRule checksumRule = ChecksumRule::FlashReadBack;
  // Runs at the start of every transfer, before anything else of it: its
  // kind and command (of a send, byte 24 of the report; of a read, the
  // command being answered). Faults armed here hit this very transfer.
  std::function<void(TransferKind, std::uint8_t command)> beforeTransfer;

  // The length the device reports for its feature reports.
  int reportLength = static_cast<int>(kDeviceReportLength);
  // When set, transfers shorter than reportLength are accepted too (as a
  // platform that pads short feature reports would); missing sent bytes
  // read as 0, a short read gets the first `length` bytes of the answer.
  bool acceptShortTransfers = false;

  // Status of each read: first the script of the command being answered,
  // then the script for whatever command, then defaultStatus. Each read
  // takes one entry.
  int defaultStatus = 0;
  void scriptStatusFor(std::uint8_t command, std::vector<int> statuses);
  void scriptStatusNext(std::vector<int> statuses);

  void failNextSends(int count) { failSends_ = count; }
  void failNextReads(int count) { failReads_ = count; }
  // The echo of the next `count` write commands (63 and 68) comes back
  // with one echoed data byte inverted (0 is the first, at byte 5; 15 the
  // last, at byte 20), or all sixteen with kAllEchoBytes; what is written is
  // not affected.
  static constexpr int kAllEchoBytes = -1;
  void corruptNextEchoes(int count, int echoByte = 0) {
    corruptEchoes_ = count;
    corruptEchoByte_ = echoByte;
  }
  // The next `count` firmware blocks answer their checksum plus one.
  void wrongNextChecksums(int count) { wrongChecksums_ = count; }
  // Blocks this device confirmed without programming them: with the write
  // bits off, a device that sums what it received answers the host's own
  // checksum for a block its flash never took. No host can tell.
  int blocksConfirmedUnwritten() const { return confirmedUnwritten_; }
  // The next `count` erase commands fail: nothing erased, R1 = R2 = 0.
  void failNextErases(int count) { failErases_ = count; }

  // Presence. After `transfers` more transfers (sends and reads, failed or
  // not) the device is gone: onDisconnect fires once, present() is false
  // and every transfer fails. 0 means at once. onDisconnect runs inside the
  // transfer that used up the count, before that transfer returns.
  void disappearAfter(int transfers);
  void unplug() { disappearAfter(0); }
  // Back again after a power cycle: memories kept, answer buffer cleared,
  // pending disappearance cancelled.
  void reconnect();
  bool present() const { return present_; }
  std::function<void()> onDisconnect;

  // Input reports: emitted through onInputReport while present, at once or
  // after `transfers` more transfers (then from inside the last of them).
  std::function<void(std::span<const std::uint8_t>)> onInputReport;
  void emitInputReport(std::vector<std::uint8_t> bytes);
  void emitInputReportAfter(int transfers, std::vector<std::uint8_t> bytes);

  // What is left of the faults armed above; -1 where a countdown is not
  // running.
  struct ArmedFaults {
    int busyStatuses;  // scripted statuses still to answer, for any command
    int failedSends;
    int failedReads;
    int corruptEchoes;
    int wrongChecksums;
    int failedErases;
    int inputReportIn;  // transfers until the pending input report
    int vanishIn;       // transfers until the device is gone
  };
  ArmedFaults armedFaults() const;
  // Disarms every fault: scripts, counts and countdowns; the device stays.
  void disarmFaults();

  // A real sleep per transfer, for benchmarks that want a device's pace.
  std::chrono::microseconds latency{0};

  // ---- Recording. Counting never allocates; the transfer list does, so
  // benchmarks switch `recording` off.
  bool recording = true;
  const std::vector<Transfer>& transfers() const { return transfers_; }
  // The recorded sends carrying `command` in byte 24.
  std::vector<Transfer> sentOf(std::uint8_t command) const;
  int sends() const { return sends_; }
  int reads() const { return reads_; }
  int sendsOf(std::uint8_t command) const { return sendsOf_[command]; }        // attempts
  int receivedOf(std::uint8_t command) const { return receivedOf_[command]; }  // reached the device
  int readsOf(std::uint8_t command) const { return readsOf_[command]; }        // attempts
  void clearRecording();

 private:
  void execute();
  // R1..R12 of the device's answer buffer: result(1) is R1.
  std::uint8_t& result(std::size_t n) { return answer_[wire::kResult + n - 1]; }
  // H1..H4 and D0..D15 of the last report received.
  std::uint8_t h(std::size_t n) const { return received_[wire::kHeader + n - 1]; }
  std::uint8_t d(std::size_t n) const { return received_[wire::kData + n]; }
  void readEeprom();
  void write();
  void eraseImage();
  void eraseChip();
  void setWriteBits();
  void writeBlock();
  int nextStatus();
  bool lengthAccepted(std::size_t length) const;
  void vanish();
  // Counts one transfer towards scripted disappearance and input reports.
  void afterTransfer();
  void record(TransferKind kind, const std::uint8_t* bytes, std::size_t length, bool ok,
              std::uint8_t command);

  wire::Frame received_{};
  wire::Frame answer_{};
  bool present_ = true;
  int disappearIn_ = -1;  // -1: not scheduled
  int failSends_ = 0;
  int failReads_ = 0;
  int corruptEchoes_ = 0;
  int corruptEchoByte_ = 0;
  int wrongChecksums_ = 0;
  int confirmedUnwritten_ = 0;
  int failErases_ = 0;
  std::map<std::uint8_t, std::deque<int>> statusFor_;
  std::deque<int> statusNext_;
  int inputIn_ = -1;
  std::vector<std::uint8_t> pendingInput_;

  std::vector<Transfer> transfers_;
  int sends_ = 0;
  int reads_ = 0;
  std::array<int, 256> sendsOf_{};
  std::array<int, 256> receivedOf_{};
  std::array<int, 256> readsOf_{};
};

// The first flash address at which the device differs from `image` placed
// at `base`, or none when all of it matches. Bytes of the image past the
// end of flash count as differing.
std::optional<std::uint32_t> firstFlashDifference(const SimDevice& device,
                                                  std::span<const std::uint8_t> image,
                                                  std::uint32_t base = kImageStart);

}  // namespace zk::sim
