// Records made by the core on the simulated device, and their replay
// through the core (CoreRig, with its rules) on a ReplayBus: what the
// record and replay suites share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core_rig.h"
#include "hid/hid_record.h"
#include "platform/sim_bus/replay_bus.h"

namespace zk::test {

// The header of records the tests make, with the SHA-256 of `image`.
record::Header testRecordHeader(std::span<const std::uint8_t> image, bool keepSerial = false);

// What `drive` does with a rig on `image` (the rig's bus behind a
// recorder), as a record's text.
std::string recordOf(std::span<const std::uint8_t> image,
                     const std::function<void(CoreRig&)>& drive);

// A session as a person has it: the device is plugged in at start, the
// update is clicked once the poll allows it (with `arm` run on the device
// just before), the loop runs until it has ended and the poll has read the
// device again.
std::string recordUpdate(std::span<const std::uint8_t> image,
                         const std::function<void(sim::SimDevice&)>& arm = {});

struct ReplayOutcome {
  bool created = false;
  std::string error;    // why the replay did not start
  std::string failure;  // the replay's first difference
  bool finished = false;
  int successes = 0;  // "Прошивка успешно" lines
  int failures = 0;   // "Сбой прошивки" lines
  std::vector<std::string> violations;
  std::vector<std::string> log;
  // The texts of the status line and the serial number's readout, each
  // once, in the order they were first shown until the replay ended.
  std::vector<std::string> shown;
  std::size_t transfers = 0;
  std::size_t clicks = 0;
};

// The window's log as the record's maker kept it at its end ("# log "
// comment lines).
std::vector<std::string> loggedLines(const std::string& recordText);

// Replays `record` through the core on `image`, every box answered at
// once (as the records' maker answers them): the update is clicked
// where the record's next send is the update's first (its option-state
// read, command 0x13) and the window allows it, strictly and leniently
// alike; the loop runs until the replay has ended and its unplug has
// reached the core.
ReplayOutcome replayThroughCore(const record::Record& record, std::span<const std::uint8_t> image,
                                sim::ReplayBus::Mode mode = sim::ReplayBus::Mode::Strict);

// The same with the replay reached through `through`: it makes the back
// end the core runs on (serving the replay behind it, e.g. on a FUSE
// hidraw node) and binds the replay's onChange itself, to scan the rig's
// controller (rig.ui.post) once what it lists has changed. It is called
// after the replay's start().
using ReplayPath = std::function<std::unique_ptr<HidBackend>(sim::ReplayBus& replay, CoreRig& rig)>;
ReplayOutcome replayThrough(const ReplayPath& through, const record::Record& record,
                            std::span<const std::uint8_t> image,
                            sim::ReplayBus::Mode mode = sim::ReplayBus::Mode::Strict);

}  // namespace zk::test
