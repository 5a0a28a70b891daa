/*
 * Drives the updater core by hand against a simulated device and judges what happens on the way. A
 * transfer of the core goes through CheckedHandle, which checks it, copies it and tells the wire
 * watch. The device model then calls back into executed(), which follows erases, blocks and writes
 * of byte 254. click() opens an update and resets its counters, the outcome line closes it, and
 * check() looks at timers, progress and label after a handler has run. The device's clock comes
 * from waited(), so no real time has to pass for it. A broken rule is recorded through violation()
 * and the run goes on.
 */
#include "core_rig.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace zk::test {

// An open interface of the bus, with every transfer checked against the
// core's buffers and handed to the device as an exact-size copy.
class CoreRig::CheckedHandle final : public HidBackendDevice {
 public:
  CheckedHandle(CoreRig& rig, std::unique_ptr<HidBackendDevice> inner)
      : rig_(rig), inner_(std::move(inner)) {}
  int FeatureReportByteLength() const override { return inner_->FeatureReportByteLength(); }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    const Report& buffer = rig_.core.protocol().OutReport();
    rig_.checkTransfer("SetFeature", buffer, report.data(), report.size());
    // The wire watch and the caller get the result of the inner handle. The shadow device takes
    // only sends that the inner handle accepted, and its own result is dropped.
    const bool ok = inner_->SetFeature(exactCopy(report));
    if (ok && rig_.shadow) rig_.device().SetFeature(exactCopy(report));
    if (report.data() == buffer.data()) rig_.wire_.sent(buffer, ok);
    return ok;
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    const Report& buffer = rig_.core.protocol().InReport();
    rig_.checkTransfer("GetFeature", buffer, report.data(), report.size());
    // The copy starts with the host's bytes, so the device sees what the core put in the buffer
    // before the read. It is copied back only on success; after a failed read the core's buffer
    // still holds what it held before.
    const std::span<std::uint8_t> copy = exactCopy(report);
    const bool ok = inner_->GetFeature(copy);
    if (ok) std::copy(copy.begin(), copy.end(), report.begin());
    if (report.data() == buffer.data()) rig_.wire_.read(buffer, ok);
    return ok;
  }
  int readInput(std::span<std::uint8_t> buffer) override { return inner_->readInput(buffer); }
  void cancelInput() override { inner_->cancelInput(); }

 private:
  // A heap block of exactly `length` bytes holding the host's bytes.
  std::span<std::uint8_t> exactCopy(std::span<const std::uint8_t> report) {
    // The block is allocated anew only when the length changes, so it is never longer than the
    // report. The span returned points into it and is good until the next call, which overwrites
    // or replaces the block.
    if (!copy_ || copyLength_ != report.size()) {
      copy_ = std::make_unique<std::uint8_t[]>(report.size());
      copyLength_ = report.size();
    }
    std::copy(report.begin(), report.end(), copy_.get());
    return {copy_.get(), copyLength_};
  }

  CoreRig& rig_;
  std::unique_ptr<HidBackendDevice> inner_;
  std::unique_ptr<std::uint8_t[]> copy_;
  std::size_t copyLength_ = 0;
};

// Opens on the source if one is set, otherwise on the bus. A failed open has no device to wrap and
// is passed on as it came.
HidOpenResult CoreRig::CheckedBackend::open(const HidInterfaceInfo& info) {
  HidOpenResult result = rig_.source ? rig_.source->open(info) : rig_.bus.open(info);
  if (result.device) {
    result.device = std::make_unique<CheckedHandle>(rig_, std::move(result.device));
  }
  return result;
}

CoreRig::CoreRig(std::span<const std::uint8_t> image)
    : image_(image), wire_(image), core(surface_, box, wait, {image, "H1.06"}) {
  // The controller is declared after the core and so is built after it. It can only be handed over
  // here, once both exist.
  core.setController(controller);
  // Held until the loop next runs, so that reports reach the core in a
  // fixed order, whatever the controller's reader thread does.
  device().onInputReport = [this](std::span<const std::uint8_t> bytes) {
    // The bytes are copied because the span belongs to the caller, while the report waits in the
    // queue until deliver() sends it.
    input_.emplace_back(bytes.begin(), bytes.end());
  };
  // Recording allocates per transfer; the counters are enough here.
  device().recording = false;
  device().clock = [this] { return std::chrono::microseconds(waited()); };
  watch(device(), sim::SimBus::kDevice);
  // A box opened from within another box's loop comes back here with nesting_ one higher. At 8 the
  // box is still counted but its loop is not run, which ends a chain of boxes that open each
  // other.
  box.onShow = [this](const ShownBox& shown) {
    countBox();
    if (nesting_ >= kNestingLimit) return;
    ++nesting_;
    if (boxLoop) boxLoop(shown);
    --nesting_;
  };
  boxLoop = [this](const ShownBox&) { nestedTurn(); };
}

// Hooks the rules onto a device and takes the image area of its present flash as its known
// firmware. A return handler already installed is kept and runs after the rig's own. The hooks
// look up their Watched entry at each call instead of holding a reference, because a later
// push_back may move the entries.
void CoreRig::watch(sim::SimDevice& which, sim::SimBus::PortId port) {
  which.onExecuted = [this, &which](const sim::SimDevice::Executed& what) {
    executed(which, what);
  };
  // A device back from a reset that re-enumerated is a new attachment: it
  // has to be erased again before it takes a block.
  which.onReturn = [this, &which, back = std::move(which.onReturn)] {
    watched(which).erasedThisUpdate = false;
    if (back) back();
  };
  watched_.push_back(
      {&which,
       port,
       false,
       {which.flash.begin() + contract::kImageStart, which.flash.begin() + contract::kImageEnd}});
}

sim::SimBus::PortId CoreRig::addTwin() {
  if (twin_) return twinPort_;
  twin_ = std::make_unique<sim::SimDevice>();
  twin_->recording = false;
  twin_->clock = [this] { return std::chrono::microseconds(waited()); };
  twinPort_ = bus.addPort({"zk19-twin", bus.port(sim::SimBus::kDevice).vendorId,
                           bus.port(sim::SimBus::kDevice).productId, twin_.get()});
  watch(*twin_, twinPort_);
  return twinPort_;
}

// A device that is not listed gets the first entry, which is device()'s because the constructor
// watches it before a twin can be added.
CoreRig::Watched& CoreRig::watched(const sim::SimDevice& which) {
  for (Watched& w : watched_)
    if (w.device == &which) return w;
  return watched_.front();
}

CoreRig::Watched* CoreRig::watchedAt(sim::SimBus::PortId port) {
  for (Watched& w : watched_)
    if (w.port == port) return &w;
  return nullptr;
}

// Finds the core's object in the controller's list by address, then the simulated device by
// comparing interface paths. The cast to HidDevice comes first, so that both pointers are of the
// same base type.
sim::SimDevice* CoreRig::currentDevice() {
  const HidDevice* object = core.state().CurrentDevice;
  if (object == nullptr) return nullptr;
  for (std::size_t i = 0; i < controller.deviceCount(); ++i) {
    const HidController::Device& listed = controller.device(i);
    if (static_cast<const HidDevice*>(&listed) != object) continue;
    for (const Watched& w : watched_)
      if (listed.info().path == bus.path(w.port)) return w.device;
  }
  return &device();
}

// A list shorter than the number already counted has been cleared, so counting starts again at its
// front while the total is kept. With 5 waits counted, then a clear and 2 new waits, 2 is less
// than 5 and both new waits are added.
std::chrono::milliseconds CoreRig::waited() {
  // Added up as they come: the list only grows, unless a test clears it.
  if (wait.waits.size() < waitsCounted_) waitsCounted_ = 0;
  for (; waitsCounted_ < wait.waits.size(); ++waitsCounted_)
    waited_ += std::chrono::milliseconds(wait.waits[waitsCounted_]);
  return waited_;
}

// The ports are plugged before the scan is requested, so that the scan finds them when deliver()
// runs it.
void CoreRig::start(const std::vector<sim::SimBus::PortId>& present) {
  hotPlug.plugBeforeStart(present);
  controller.requestStartupScan();
  deliver();
}

// Keeps at most one input report in flight. A report is sent only while inputQueued_ is false;
// then tasks run until the queue is empty, which clears the flag and lets the next report go. The
// flag is a member, so a box opened by a task, whose loop calls deliver() again, goes on from the
// same state. Reports are not counted in the result, only tasks run.
int CoreRig::deliver() {
  int ran = 0;
  for (;;) {
    if (!input_.empty() && !inputQueued_) {
      std::vector<std::uint8_t> report = std::move(input_.front());
      input_.pop_front();
      if (!readerRunning()) continue;  // nobody reads it
      // Taken before the send, because the reader's thread may post its task as soon as the report
      // is on the bus. Counted afterwards, the wait could be for a task too many.
      const std::size_t before = ui.pending();
      if (bus.sendInput(sim::SimBus::kDevice, std::move(report)) > 0) {
        inputQueued_ = true;
        if (!ui.waitForPending(before + 1, std::chrono::seconds(5))) {
          violation("the controller did not hand an input report over");
        }
      }
      continue;
    }
    if (!ui.runOne()) {
      inputQueued_ = false;  // its task ran, whether it reached the core or not
      if (input_.empty()) break;
      continue;
    }
    ++ran;
    check("posted task");
  }
  return ran;
}
bool CoreRig::tick(TimerId timer) {
  if (!window.timerEnabled(timer)) return false;
  ++ticks[static_cast<int>(timer)];
  // At least the timer's period has passed since it was armed or last ran.
  constexpr std::array<int, 3> kPeriodsMs = {500, 1, 2};
  // The period is added before the handler runs, so the device already sees the time as passed
  // when the handler talks to it. A tick of Timer1 moves its clock on by 500 ms.
  waited_ += std::chrono::milliseconds(kPeriodsMs[static_cast<std::size_t>(timer)]);
  switch (timer) {
    case TimerId::Timer1: core.Timer1Timer(); break;
    case TimerId::Timer2: core.Timer2Timer(); break;
    case TimerId::Timer3: core.Timer3Timer(); break;
  }
  check("timer tick");
  return true;
}

// Stops at the first timer that ticks, trying the update's two timers before Timer1.
std::optional<TimerId> CoreRig::step() {
  deliver();
  for (TimerId timer : {TimerId::Timer2, TimerId::Timer3, TimerId::Timer1}) {
    if (tick(timer)) return timer;
  }
  return std::nullopt;
}

// Unlike step(), goes on after a tick. Each timer is asked when its turn comes, so one started by
// an earlier handler in this order ticks in the same turn.
void CoreRig::nestedTurn() {
  deliver();
  for (TimerId timer : {TimerId::Timer3, TimerId::Timer2, TimerId::Timer1}) tick(timer);
}

bool CoreRig::click() {
  if (!window.B1) return false;
  // The device and the click before are judged first, while the state they left is still there;
  // the lines below reset it.
  checkDevice("B1Click");
  if (updateOpen_) violation("B1 clicked while the click before has told no outcome");
  outcomesThisUpdate_ = 0;
  endTold_ = false;
  boxesThisUpdate_ = 0;
  for (Watched& w : watched_) w.erasedThisUpdate = false;
  // Set before B1Click() runs, so that an outcome or a box from inside the handler already belongs
  // to this click.
  updateOpen_ = true;
  // Null when the core has no current device. A block or a write of byte 254 is then a violation
  // on whichever watched device executes it while the update is open.
  clicked_ = currentDevice();
  // After a device that hid what its flash took, what it holds is its firmware.
  if (deviceHidItsFlash()) knowFlashAsFirmware();
  // The device's count runs on from update to update, so its present value is the baseline from
  // which this update's blocks are counted.
  unwrittenSeen_ = device().blocksConfirmedUnwritten();
  unwrittenSinceOptionRead_ = unwrittenHidden_ = unwrittenVisible_ = 0;
  optionReadFoundBits_ = false;
  core.B1Click();
  check("B1Click");
  return true;
}

bool CoreRig::attach(int maxSteps) {
  plug();
  for (int i = 0; i < maxSteps && !window.B1; ++i) step();
  return window.B1;
}

bool CoreRig::runWhileUpdating(int maxSteps) {
  for (int i = 0; i < maxSteps && updating(); ++i) step();
  return !updating();
}

bool CoreRig::update(int maxSteps) {
  // Read before the click, so that a success logged inside the click handler counts as well.
  const int before = successes_;
  if (!click()) return false;
  runWhileUpdating(maxSteps);
  return successes_ > before;
}

bool CoreRig::flashHoldsImage() { return !sim::firstFlashDifference(device(), image_).has_value(); }

bool CoreRig::logged(const std::string& line) const {
  return std::find(window.LB.begin(), window.LB.end(), line) != window.LB.end();
}

int CoreRig::boxes(const std::string& text) const {
  return static_cast<int>(std::count_if(box.shown.begin(), box.shown.end(),
                                        [&](const ShownBox& b) { return b.text == text; }));
}

// Inside a modal box it is allowed that no timer runs, and the label and the outcome are not
// judged, since the handler that opened the box has not finished. Two timers at once are a
// violation at any depth.
void CoreRig::check(const char* where) {
  const int running = window.timersRunning();
  if (running > 1) violation(std::string(where) + ": " + timerText() + " run at once");
  if (nesting_ == 0 && running == 0) violation(std::string(where) + ": no timer runs");
  if (window.Pr1 < 0 || window.Pr1 > window.Pr1Max) {
    violation(std::string(where) + ": Pr1 at " + std::to_string(window.Pr1) + " of " +
              std::to_string(window.Pr1Max));
  }
  if (nesting_ > 0) return;
  judgeLabel(where);
  if (updateOpen_ && !updating()) {
    updateOpen_ = false;  // told once
    violation(std::string(where) + ": the update stopped without telling its outcome");
  }
}

void CoreRig::judgeLabel(const char* where) {
  // Only a claim still on display is judged, and only if the device it was made of is known.
  if (!window.Label1.starts_with(kCurrentFirmwarePrefix) || labelled_ == nullptr) return;
  // A replay's device is its record: a lenient one answers a read of byte
  // 254 with whatever that read got when recorded. The shadow knows what
  // the program wrote, not what the recorded device answered, so it cannot
  // judge a claim made on that answer.
  if (shadow) return;
  if (labelled_ == &device() && stateByHand_) return;
  if (labelled_->firmwareState() != contract::kFirmwareComplete) {
    violation(std::string(where) + ": the window calls the firmware current while byte 254 is " +
              std::to_string(labelled_->firmwareState()));
    return;
  }
  checkDevice(where, *labelled_);
}

// Stored before the callback runs, so the callback finds it in the list.
void CoreRig::violation(const std::string& what) {
  violations.push_back(what);
  if (onViolation) onViolation(what);
}

std::string CoreRig::timerText() const {
  std::string text;
  const std::pair<TimerId, const char*> timers[] = {
      {TimerId::Timer1, "Timer1"}, {TimerId::Timer2, "Timer2"}, {TimerId::Timer3, "Timer3"}};
  for (const auto& [timer, name] : timers) {
    if (!window.timerEnabled(timer)) continue;
    if (!text.empty()) text += " and ";
    text += name;
  }
  return text;
}

// Compares addresses, not contents: equal bytes in another buffer are a violation too. A shorter
// transfer from the start of the buffer is allowed; for a buffer of 25 bytes, a length of 26 is
// not.
void CoreRig::checkTransfer(const char* what, const Report& buffer, const std::uint8_t* report,
                            std::size_t length) {
  if (report != buffer.data() || length > buffer.size()) {
    violation(std::string(what) + " of " + std::to_string(length) +
              " bytes outside the core's report buffer");
  }
}

// Runs before the line reaches the window. It gathers all the reasons into one violation, and the
// success is counted even when there are some, so update() returns true for it.
void CoreRig::judgeSuccess() {
  ++successes_;
  std::string why;
  // Of the device the update was clicked for.
  sim::SimDevice& updated = clicked_ ? *clicked_ : device();
  const bool main = &updated == &device();
  if (sim::firstFlashDifference(updated, image_).has_value() && !(main && deviceHidItsFlash()))
    why += " flash differs from the image;";
  if (updated.firmwareState() != 1) {
    why += " EEPROM byte 254 is " + std::to_string(updated.firmwareState()) + ";";
  }
  if (!wire_.completeVerifiedUpdate()) {
    why += " no complete confirmed write (" + std::to_string(wire_.blocksConfirmed()) +
           " blocks confirmed, then byte 254 := 1);";
  }
  if (!why.empty()) violation(std::string(kSuccessLine) + " logged although" + why);
}

// Three blocks confirmed but unwritten between two reads that found the bits set give 3 hidden and
// 0 visible, so this is true. One more such block makes it false until the next read of the option
// state has sorted that block.
bool CoreRig::deviceHidItsFlash() const {
  return unwrittenHidden_ > 0 && unwrittenVisible_ == 0 && unwrittenSinceOptionRead_ == 0;
}

// The image must be at least as long as the image area, because the comparison takes its length
// from the flash.
bool CoreRig::holdsKnownFirmware(sim::SimDevice& which) {
  const auto begin = which.flash.begin() + contract::kImageStart;
  const auto end = which.flash.begin() + contract::kImageEnd;
  return std::equal(begin, end, image_.begin()) ||
         std::equal(begin, end, watched(which).knownFirmware.begin());
}

// A byte 254 that does not say complete makes no claim about the flash, so nothing is judged then.
// The exemptions hold for device() alone; a twin is judged in full.
void CoreRig::checkDevice(const char* where, sim::SimDevice& which) {
  if (&which == &device() && (stateByHand_ || deviceHidItsFlash())) return;
  if (which.firmwareState() != contract::kFirmwareComplete || holdsKnownFirmware(which)) return;
  const auto difference = sim::firstFlashDifference(which, image_);
  violation(std::string(where) + ": byte 254 is 1 over flash that is neither the image nor the " +
            "device's firmware (differs from the image at " +
            std::to_string(difference.value_or(0)) + ")");
}

void CoreRig::firmwareSetByHand(bool stateByHand) {
  // Only ever set here: a later call with false does not take back an earlier mark. A write of
  // byte 254 executed by device() clears it.
  if (stateByHand) stateByHand_ = true;
  knowFlashAsFirmware();
  // What the window called current before says nothing of it: judged again
  // once the poll has said it anew.
  labelled_ = nullptr;
}

void CoreRig::knowFlashAsFirmware() {
  watched(device()).knownFirmware.assign(device().flash.begin() + contract::kImageStart,
                                         device().flash.begin() + contract::kImageEnd);
}

void CoreRig::executed(sim::SimDevice& which, const sim::SimDevice::Executed& what) {
  const contract::Frame& command = what.command;
  const contract::Frame& answer = what.answer;
  const bool main = &which == &device();
  Watched& watch = watched(which);
  const bool stateWrite = command[contract::kCommandByte] == contract::kWrite &&
                          command[contract::kH1] == contract::kEepromTarget &&
                          command[contract::kH2] == 0 &&
                          command[contract::kH3] == contract::kFirmwareStateAddress;
  // With no update open, blocks and writes of byte 254 may go to either device, so the rule rests
  // until the next click.
  if (updateOpen_ && &which != clicked_ &&
      (command[contract::kCommandByte] == contract::kWriteBlock || stateWrite)) {
    violation(std::string(stateWrite ? "a write of byte 254" : "a block") +
              " of the update reached a device other than the one clicked");
  }
  ++executed_[command[contract::kCommandByte]];
  switch (command[contract::kCommandByte]) {
    case contract::kErase:
      if (which.firmwareState() != contract::kFirmwareIncomplete) {
        violation("the device erased while its byte 254 is " +
                  std::to_string(which.firmwareState()));
      }
      // Done, as the device built its answer, whoever reads it.
      if (answer[contract::kR1] == 0xFF && answer[contract::kR1 + 1] == 0xFF)
        watch.erasedThisUpdate = true;
      break;
    case contract::kWriteBlock:
      if (!watch.erasedThisUpdate)
        violation("a block executed by a device not erased by this update");
      // Adds only the growth since the last look. If 2 were seen and the device now counts 3, 1 is
      // added and 3 becomes the new mark.
      if (main && device().blocksConfirmedUnwritten() != unwrittenSeen_) {
        unwrittenSinceOptionRead_ += device().blocksConfirmedUnwritten() - unwrittenSeen_;
        unwrittenSeen_ = device().blocksConfirmedUnwritten();
      }
      break;
    // Sorts the unwritten blocks since the last read. If that read and this one both found the
    // bits set, they are hidden, otherwise visible. Set, two blocks, set gives 2 hidden; set, two
    // blocks, clear gives 2 visible, and deviceHidItsFlash() then stays false until the next
    // click. Blocks before an update's first read count as visible, since click() clears
    // optionReadFoundBits_.
    case contract::kReadOptionState: {
      if (!main) break;
      const bool bitsSet = device().writeBits;
      if (bitsSet && optionReadFoundBits_) {
        unwrittenHidden_ += unwrittenSinceOptionRead_;
      } else {
        unwrittenVisible_ += unwrittenSinceOptionRead_;
      }
      unwrittenSinceOptionRead_ = 0;
      optionReadFoundBits_ = bitsSet;
      break;
    }
    case contract::kWrite:
      if (stateWrite) {
        // Cleared before the check below, which would otherwise skip device() as set by hand.
        if (main) stateByHand_ = false;
        // The update's own markings; what the service controls write is
        // what the tests give the device by hand.
        if (core.update().Running())
          checkDevice("the device took the update's write of byte 254", which);
      }
      break;
    default: break;
  }
  if (onExecuted) onExecuted(what);
}

void CoreRig::countBox() {
  // While countBoxes is false the count does not move. From the third box of an update on, each
  // one is reported.
  if (countBoxes && ++boxesThisUpdate_ > 2) {
    violation("box " + std::to_string(boxesThisUpdate_) + " of one update");
  }
}

void CoreRig::countOutcome(const std::string& line) {
  // The window gives back the update's timer period only when told.
  if (updateOpen_ && !endTold_)
    violation(line + " logged before the window was told the update ended");
  updateOpen_ = false;
  // The count is reset only by a click, so a second outcome is caught although the first has
  // already closed the update.
  if (++outcomesThisUpdate_ > 1) violation(line + " logged as a second outcome of one click");
}

// Has to come once per click and before the outcome line, since countOutcome() closes the update.
// A second call, or one with no update open, is a violation.
void CoreRig::updateEndedTold() {
  if (!updateOpen_ || endTold_) violation("the window told of an update's end with no update open");
  endTold_ = true;
}

// Looks only at the main device's path, because input reports are sent on that port. Without a
// plugged-in, checked-out device there, deliver() drops the report.
bool CoreRig::readerRunning() {
  for (std::size_t i = 0; i < controller.deviceCount(); ++i) {
    HidController::Device& object = controller.device(i);
    if (object.info().path == bus.path(sim::SimBus::kDevice) && object.PluggedIn() &&
        object.CheckedOut())
      return true;
  }
  return false;
}

}  // namespace zk::test
