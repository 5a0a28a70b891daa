// A simulated device: the far end of the 25-byte feature-report wire, with
// its memories, its command set and faults that can be scripted on cue.
//
// How the model behaves (where the wire contract leaves a choice, the
// choice a small bootloader of this kind plausibly makes):
// - A send puts the output report into the device, which executes the
//   command in byte 24 at once and builds its answer. A read hands out the
//   last answer; a read without a new command returns the same answer
//   again. Each read chooses its own status byte (see status scripting).
// - The answer lives in one buffer of the device that is never cleared
//   (unless answerBuffer below says otherwise):
//   every command writes report ID 0, the echo of the received D0-D15 into
//   bytes 5-20 and its own result bytes; result bytes a command does not
//   produce keep what earlier answers left. Bytes 21-23 stay 0.
// - A failed send does not reach the device (nothing executed); a failed
//   read leaves the host's buffer untouched.
// - A transfer whose length differs from FeatureReportByteLength() fails
//   (unless acceptShortTransfers allows a shorter one). A transfer reads or
//   writes exactly `length` bytes of the host's buffer, so a host that asks
//   for more than its buffer holds is caught by AddressSanitizer.
// - The command set: device_model/sim_wire.h.
// - The answer a read hands out is the one the device last published. The
//   plain device publishes each command's answer as it executes it; the
//   ways below in which a real device differs change when (or whether) it
//   does.
// - Power-on state (the constructor): EEPROM all 0xFF except byte 254 = 1
//   (complete firmware); serial EEPROM all 0xFF; flash 0..0x5FFF 0x00 (the
//   resident loader) and the image area filled by oldFirmwareByte() (a
//   previous firmware that is not 0xFF, so programming it without an erase
//   corrupts it); battery raw 3662 (about 4000 mV); version "F1.26"; write
//   bits set; the serial number below.
//
// How this device may differ from the plain one, as real devices do (each
// a member below, off as the device comes):
// - answerBuffer: the buffer is handed out once and then cleared, or kept.
// - eraseBusy, eepromBusy: a slow command works for a while after it was
//   received; meanwhile every read answers busy over the buffer as it stood
//   before the command, and a command received is dropped, deferred or
//   answered busy.
// - dropNextCommand: one command taken and never executed.
// - answerNextLate: one answer handed out a command late.
// - eepromWritesStored: EEPROM writes echoed and answered, never stored.
// - resetAfter: the device resets, staying on the bus or re-enumerating.
// - serialChangesAfterRead, versionChangesAfterRead: an identity that does
//   not read the same twice.
// Time, for the slow commands, is the device's `clock`.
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

#include "device_model/sim_wire.h"

namespace zk::sim {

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
  // The answer buffer as a read hands it out now.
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

  // ---- How this device differs from the plain one, as real devices do.
  // Each is off as the device comes; each is spelt as the device sees it.

  // The device's sense of time: since its power-on, unless the host's test
  // gives it another (a rig whose waits are not real).
  std::function<std::chrono::microseconds()> clock;

  // What the answer buffer holds once a read has handed it out with a done
  // status (0, 1 or the command's code): Kept, it is handed out again to
  // the next read; ClearedAfterRead, the device clears it, so that the next
  // read without a new command gets all zeros, and the next command's
  // answer holds zeros wherever it produces no result. A busy read hands out
  // nothing the device considers given: the buffer stays.
  enum class AnswerBuffer { Kept, ClearedAfterRead };
  AnswerBuffer answerBuffer = AnswerBuffer::Kept;

  // A slow command keeps the device working for `length` after it was
  // received: an erase that erased (its flash is erased at once, its answer
  // R1 = R2 = 0xFF is ready only at the end), and any write into one of the
  // EEPROMs (stored at once, its answer ready at the end). While it works,
  // every read answers `busyStatus` over the buffer as it stood before the
  // slow command (the scripted status of that read is used up and
  // overridden), and a command received is
  //   Dropped:    taken and forgotten; after the period the reads hand out
  //               the slow command's answer, as if it answered the new one;
  //   Deferred:   held (the last one received) and executed when the period
  //               ends; the reads then hand out its answer;
  //   AnsweredBusy: refused; the reads answer busy until a command arrives
  //               after the period (the refused one is never executed).
  // A length of zero is the plain device: answered at once.
  enum class WhileBusy { Dropped, Deferred, AnsweredBusy };
  struct BusyPeriod {
    std::chrono::microseconds length{0};
    WhileBusy commands = WhileBusy::AnsweredBusy;
  };
  BusyPeriod eraseBusy;
  BusyPeriod eepromBusy;
  std::uint8_t busyStatus = 5;
  bool busy() const { return working_; }

  // Once: the next command received (with the code `command`, or any)
  // is taken (the send succeeds) and not executed; the buffer keeps the
  // answer before it.
  static constexpr int kAnyCommand = -1;
  void dropNextCommand(int command = kAnyCommand) { dropNext_ = command; }
  // Once: the next command received (with the code `command`, or any) is
  // executed at once, but its answer is published only when the next
  // command arrives: its own reads hand out the answer before it, and the
  // first read after the next command hands out the late answer; from the
  // read after that on, the device is back in step.
  void answerNextLate(int command = kAnyCommand) { lateNext_ = command; }

  // When false, writes into the EEPROM (H1 = 0x0A) are echoed and answered
  // done but not stored (a worn cell, a write-protected part).
  bool eepromWritesStored = true;

  // After `transfers` more transfers (from inside the last of them) the
  // device resets: its answer buffer is cleared and whatever it was working
  // on, holding or about to publish is lost; memories, write bits and
  // identity stay. Silent: it stays on the bus and the host sees nothing
  // but the cleared buffer. Reenumerate: it leaves the bus (onDisconnect)
  // and comes straight back as a new attachment (onReturn).
  enum class Reset { Silent, Reenumerate };
  void resetAfter(int transfers, Reset kind);
  void reset();  // silent, now
  std::function<void()> onReturn;

  // After each read of it, the serial number (R12 toggles its low bit) or
  // the version (its last character toggles its low bit) reads otherwise
  // next time.
  bool serialChangesAfterRead = false;
  bool versionChangesAfterRead = false;

  // What the device did: called for every command it executed (at once, or
  // held and executed after a busy period; never for one it dropped or
  // refused), with the report executed and the answer it built, whenever
  // that answer is handed out, if ever.
  struct Executed {
    const wire::Frame& command;
    const wire::Frame& answer;
  };
  std::function<void(const Executed&)> onExecuted;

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
    int dropsArmed;     // commands still to drop (0 or 1)
    int lateArmed;      // answers still to publish late (0 or 1)
    int resetIn;        // transfers until the device resets
  };
  ArmedFaults armedFaults() const;
  // Disarms every fault: scripts, counts and countdowns, the drop, the late
  // answer and the reset not yet come; the device stays, and so does what
  // it is doing (a busy period, a late answer already taken).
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
  // A received report, by what the device makes of it.
  void receive();
  // Executes `command` over the last answer built; publishes the answer
  // unless it is slow or late.
  void execute(const wire::Frame& command);
  // The busy period's end, when its time has come.
  void settle();
  std::chrono::microseconds now() const;
  void publish(const wire::Frame& answer) { answer_ = answer; }
  // A read handed out `answer_` with `status`.
  void afterRead(std::uint8_t status);
  void doReset();
  // R1..R12 of the answer being built: result(1) is R1.
  std::uint8_t& result(std::size_t n) { return built_[wire::kResult + n - 1]; }
  // H1..H4 and D0..D15 of the report being executed.
  std::uint8_t h(std::size_t n) const { return executing_[wire::kHeader + n - 1]; }
  std::uint8_t d(std::size_t n) const { return executing_[wire::kData + n]; }
  void readEeprom();
  bool write();       // true when it wrote into an EEPROM
  bool eraseImage();  // true when it erased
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
  wire::Frame answer_{};     // what reads hand out
  wire::Frame built_{};      // the last answer built: the base of the next
  wire::Frame executing_{};  // the report being executed
  // The busy period.
  bool working_ = false;
  std::chrono::microseconds workingUntil_{0};
  WhileBusy whileWorking_ = WhileBusy::AnsweredBusy;
  wire::Frame slowAnswer_{};
  std::optional<wire::Frame> held_;  // deferred
  bool refused_ = false;             // answered busy until the next command
  // The late answer: armed, taken (waiting for the next command), handed
  // out once (the next one published after the read).
  static constexpr int kNotArmed = -2;
  int dropNext_ = kNotArmed;
  int lateNext_ = kNotArmed;
  bool catchingUp_ = false;  // the late answer is out: the next answer waits a read
  std::optional<wire::Frame> late_;
  std::optional<wire::Frame> afterLateRead_;
  int resetIn_ = -1;
  Reset resetKind_ = Reset::Silent;
  std::chrono::steady_clock::time_point poweredOn_ = std::chrono::steady_clock::now();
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
