// libFuzzer target: the whole core (UpdaterCore behind the real HID
// controller on the simulated bus, see tests/support/core_rig.h) driven by
// arbitrary device behaviour and user actions in arbitrary order. After
// every step the rig checks its rules (core_rig.h) — no two timers at once
// (exactly one between handlers), Pr1 within its range, transfers only
// inside the 25-byte report buffers, the success line only after a complete
// confirmed write that left the image in flash and byte 254 at 1, one
// outcome and at most two boxes an update, no erase of a device not marked
// 0x88, no block to a device this update did not erase, and no device
// called current (or left with byte 254 at 1) over flash that is neither
// the image nor its known firmware — and a broken rule traps.
//
// Input: the first byte says which bus ports are plugged in at start-up
// (bit n: port n, see SimBus), and with bit 7 that the device's block
// checksum is the sum of the bytes it received rather than of the flash
// read back (both rules are the contract's). Then actions, each an action byte (taken
// modulo the number of actions) followed by its arguments; missing bytes
// read as 0, numbers of two bytes are little-endian.
//   0 step            one turn of the loop: posted tasks, then the running timer
//   1 steps n         n + 1 turns
//   2 click           B1Click, if B1 is enabled
//   3 plug p          plug port p % 6 in
//   4 unplug p
//   5 vanish n16      the device disappears after n % 16384 more transfers
//   6 input n b...    an input report of n % 8 + 1 bytes, delivered at once
//   7 input-after n16 m b...  an input report of m % 8 + 1 bytes after n16 % 16384 transfers
//   8 fail-sends n    the next n % 8 sends fail
//   9 fail-reads n
//  10 bad-echoes n    the next n % 8 write echoes come back corrupted
//  11 bad-sums n      the next n % 8 block checksums are wrong
//  12 bad-erases n    the next n % 4 erases fail
//  13 write-bits b    write bits set when b is odd
//  14 battery n16
//  15 serial b x12
//  16 version b x5
//  17 status-next n s...    the next n % 8 reads answer these statuses
//  18 status-for c n s...   the same for command c (one of the device's twelve)
//  19 status-default s
//  20 length b       feature report length (25 mostly, also 0, 1, 24, 26, 64);
//                    bit 3 lets the device take shorter transfers
//  21 state b        EEPROM byte 254 of the device (the rule on byte 254 then
//                    waits until the program writes it again)
//  22 service b      a hidden service control (b % 7), whenever it comes
//  23 dismiss        closes the modal box whose loop is running
//  24 deliver        posted tasks only
// A status byte s: s % 4 = 0 answers 0, 1 answers 1, 2 the command code,
// 3 answers s / 4 (63: leaves the host's byte as it is).
// Inside a modal box the actions run in the box's own loop until a
// dismiss, 32 actions, or the end of the input. At the end the loop turns
// until a running update has ended.
//
// With ZK_FUZZ_TRACE set, a run prints its actions, log lines and boxes,
// indented by the depth of nested boxes: for reading a crashing input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_rig.h"
#include "device_contract.h"
#include "protocol/feature_channel.h"

namespace {

using zk::sim::SimBus;
using zk::test::CoreRig;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::size_t position() const { return pos_; }
  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint8_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
  }
  std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> taken(count);
    for (auto& b : taken) b = u8();
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// clang-format off
enum Action : std::uint8_t {
  kStep, kSteps, kClick, kPlug, kUnplug, kVanish, kInput, kInputAfter, kFailSends, kFailReads,
  kBadEchoes, kBadSums, kBadErases, kWriteBits, kBattery, kSerial, kVersion, kStatusNext,
  kStatusFor, kStatusDefault, kLength, kState, kService, kDismiss, kDeliver, kActionCount
};
// clang-format on

constexpr std::size_t kPorts = 6;
constexpr int kTransferRange = 16384;  // an update takes some 13,300 transfers
constexpr int kBoxActions = 32;
constexpr int kLengths[] = {25, 25, 25, 24, 26, 0, 1, 64};

int status(std::uint8_t s) {
  switch (s % 4) {
    case 0: return 0;
    case 1: return 1;
    case 2: return zk::sim::kStatusCommandCode;
    default: return s / 4 == 63 ? zk::sim::kStatusUntouched : s / 4;
  }
}

std::vector<int> statuses(Input& in) {
  std::vector<int> list(in.u8() % 8);
  for (int& s : list) s = status(in.u8());
  return list;
}

class Session {
 public:
  explicit Session(Input& in) : in_(in) {
    rig_.onViolation = [](const std::string& what) {
      std::fprintf(stderr, "broken rule: %s\n", what.c_str());
      __builtin_trap();
    };
    rig_.boxLoop = [this](const zk::test::ShownBox& shown) {
      trace("box \"" + shown.text + "\" open");
      for (int i = 0; i < kBoxActions && !in_.empty(); ++i) {
        if (!act()) break;
      }
      trace("box closed");
    };
    if (tracing_) rig_.onLog = [this](const std::string& line) { trace("log \"" + line + "\""); };
  }

  void run() {
    std::vector<SimBus::PortId> present;
    const std::uint8_t mask = in_.u8();
    for (std::size_t port = 0; port < kPorts; ++port) {
      if (mask & (1u << port)) present.push_back(port);
    }
    if (mask & 0x80) rig_.device().checksumRule = zk::sim::SimDevice::ChecksumRule::DataReceived;
    rig_.start(present);
    while (!in_.empty()) {
      act();
      rig_.check("action");
    }
    rig_.runWhileUpdating();
    rig_.deliver();
    rig_.check("end");
    rig_.checkDevice("end");
  }

 private:
  void trace(const std::string& what) const {
    if (tracing_) std::fprintf(stderr, "%*s%s\n", 2 * rig_.nesting(), "", what.c_str());
  }

  // One action; false for a dismiss.
  bool act() {
    zk::sim::SimDevice& device = rig_.device();
    const int action = in_.u8() % kActionCount;
    if (tracing_) {
      trace("action " + std::to_string(action) + " at byte " + std::to_string(in_.position() - 1));
    }
    switch (action) {
      case kStep: rig_.step(); break;
      case kSteps:
        for (int n = in_.u8(); n >= 0; --n) rig_.step();
        break;
      case kClick: rig_.click(); break;
      case kPlug: rig_.plug(in_.u8() % kPorts); break;
      case kUnplug: rig_.unplug(in_.u8() % kPorts); break;
      case kVanish: device.disappearAfter(in_.u16() % kTransferRange); break;
      case kInput: rig_.inputReport(in_.bytes(in_.u8() % 8 + 1)); break;
      case kInputAfter: {
        const int after = in_.u16() % kTransferRange;
        device.emitInputReportAfter(after, in_.bytes(in_.u8() % 8 + 1));
        break;
      }
      case kFailSends: device.failNextSends(in_.u8() % 8); break;
      case kFailReads: device.failNextReads(in_.u8() % 8); break;
      case kBadEchoes: device.corruptNextEchoes(in_.u8() % 8); break;
      case kBadSums: device.wrongNextChecksums(in_.u8() % 8); break;
      case kBadErases: device.failNextErases(in_.u8() % 4); break;
      case kWriteBits: device.writeBits = in_.u8() & 1; break;
      case kBattery: device.battery = in_.u16(); break;
      case kSerial:
        for (auto& b : device.serial) b = in_.u8();
        break;
      case kVersion:
        for (auto& b : device.version) b = in_.u8();
        break;
      case kStatusNext: device.scriptStatusNext(statuses(in_)); break;
      case kStatusFor: {
        const std::uint8_t command =
            zk::contract::kCommands[in_.u8() % zk::contract::kCommands.size()];
        device.scriptStatusFor(command, statuses(in_));
        break;
      }
      case kStatusDefault: device.defaultStatus = status(in_.u8()); break;
      case kLength: {
        const std::uint8_t b = in_.u8();
        device.reportLength = kLengths[b % 8];
        device.acceptShortTransfers = (b & 8) != 0;
        break;
      }
      case kState:
        device.eeprom[zk::contract::kFirmwareStateAddress] = in_.u8();
        rig_.firmwareSetByHand(true);
        break;
      case kService: service(in_.u8() % 7); break;
      case kDismiss: return false;
      case kDeliver: rig_.deliver(); break;
      default: break;
    }
    return true;
  }

  void service(int which) {
    zk::ServiceControls& controls = rig_.core.service();
    // Their boxes are not an update's; what they leave in the device is
    // its firmware from now on.
    rig_.countBoxes = false;
    // The window lets a missing device's failure end the handler quietly.
    try {
      switch (which) {
        case 0:
          // Erasing the whole chip behind a running update's back wipes
          // blocks it has confirmed, which no update can notice; the
          // button is hidden, so only outside an update.
          if (!rig_.core.update().Running()) controls.Button2Click();
          break;
        case 1: controls.Button3Click(); break;
        case 2: controls.Button4Click(); break;
        case 3: controls.B5Click(); break;
        case 4: controls.Button6Click(); break;
        case 5: controls.CheckBox1Click(true); break;
        default: controls.CheckBox1Click(false); break;
      }
    } catch (const zk::DeviceFailure&) {
    }
    rig_.countBoxes = true;
    rig_.firmwareSetByHand();
    rig_.check("service control");
  }

  Input& in_;
  CoreRig rig_;
  const bool tracing_ = std::getenv("ZK_FUZZ_TRACE") != nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Session session(in);
  session.run();
  return 0;
}
