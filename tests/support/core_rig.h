// The whole core as the program wires it — UpdaterCore behind the real
// HidController on the simulated HID bus — with fake window, box and wait,
// and the caller as the message loop. For fault sweeps, fuzzing and
// end-to-end scenarios without Qt.
//
// The rig watches the core as it runs and reports every broken rule to
// `onViolation` (and keeps it in `violations`):
// - after every handler run from the loop (a timer tick, a click, a posted
//   task of the controller, each notification) no two timers run; back in
//   the outermost loop exactly one runs;
// - Pr1 stays within 0..its maximum;
// - every transfer the core makes lies inside its own 25-byte report
//   buffers; the simulated device gets an exact-size copy, so
//   AddressSanitizer catches a device model that reads or writes past it;
// - "Прошивка успешно" is appended only when the device's flash holds the
//   image, its EEPROM byte 254 is 1, and the wire showed, since the last
//   erase request, every block of the image confirmed by the device (done
//   status, matching echo, matching checksum) and then byte 254 written 1
//   and confirmed, or read back as 1;
// - an update tells its outcome ("Прошивка успешно" or "Сбой прошивки") at
//   most once per click of B1: its completion runs once;
// - an update shows at most two modal boxes;
// - the device executes an erase only while its byte 254 says 0x88, and no
//   firmware block is executed by a device that has not executed (and
//   done) this update's erase since the click, or since it was last
//   plugged in or came back from a reset;
// - a device whose byte 254 is 1 holds the image or the firmware it came
//   with (or was last given by hand), nothing else: checked whenever the
//   window calls its firmware current, at each click, whenever the device
//   executes a write of byte 254 during an update, and by checkDevice();
// - back in the outermost loop after every handler, the window calls the
//   firmware current («Текущая версия прошивки …») only while the device it
//   said it of has byte 254 = 1 (unless that was set by hand) and holds the
//   image or its known firmware;
// - every click of B1 ends with its outcome told: back in the outermost
//   loop with neither Timer2 nor Timer3 running, and before the next click,
//   "Прошивка успешно" or "Сбой прошивки" has been appended for it;
// - from a click until its outcome, no block and no write of byte 254
//   reaches a device other than the one current at the click.
// The rules watch the device behind kDevice and the twin (addTwin), a
// second device of the same IDs.
// These rules go by what the device executed (SimDevice::onExecuted), not
// by its answers: a device may drop a command and still answer, or answer
// late. The flash's content is judged only while no host could have known
// better: when a device confirmed blocks it never programmed (write bits
// off, its checksum summing what it received) and its write bits were off
// and back on between two reads of the option state in this update, the
// host had nothing to see; from the next click on, what the flash holds
// counts as its firmware. A host that read the option state while the bits
// were off, or read it no more after they went off, is judged in full.
//
// Unplugging goes the way a real unplug does: the bus drops the device
// (bus.unplug, or SimDevice::disappearAfter inside a transfer), the hot-plug
// source posts a scan, and the scan's removal reaches the core when the loop
// next runs posted tasks — between handlers or inside a modal box.
//
// The device's time is the rig's: the waits the core asked for (FakeWait)
// and, for each timer tick, the timer's period (Timer1 500 ms, Timer2 1 ms,
// Timer3 2 ms), so that a device that needs time gets just what the core
// gives it.
//
// Modal boxes run `boxLoop` while "open", as a real box's nested loop runs
// timers and notifications; by default that delivers the posted tasks and
// ticks each running timer once.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_model/sim_device.h"
#include "fakes.h"
#include "hid/hid_backend.h"
#include "hid/hid_controller.h"
#include "hid/hid_device.h"
#include "hot_plug_scans.h"
#include "notification_tap.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "platform/sim_bus/sim_bus.h"
#include "test_images.h"
#include "texts.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"
#include "wire_watch.h"

namespace zk::test {

class CoreRig {
 public:
  static constexpr int kNestingLimit = 8;

  explicit CoreRig(std::span<const std::uint8_t> image = TestImage());
  CoreRig(const CoreRig&) = delete;
  CoreRig& operator=(const CoreRig&) = delete;

  sim::SimDevice& device() { return bus.device(); }
  // A second device of the program's IDs on a port of its own, added
  // unplugged and listed after kDevice; the rules watch it too. Returns the
  // port; the same on every call.
  sim::SimBus::PortId addTwin();
  sim::SimDevice& twin() { return *twin_; }

  // ---- The device set.

  // Ports plugged in before the program starts, then the start-up scan
  // from the loop.
  void start(const std::vector<sim::SimBus::PortId>& present = {});
  void plug(sim::SimBus::PortId port = sim::SimBus::kDevice) {
    if (Watched* w = watchedAt(port); w && !bus.plugged(port)) w->erasedThisUpdate = false;
    bus.plug(port);
    deliver();
  }
  void unplug(sim::SimBus::PortId port = sim::SimBus::kDevice) {
    bus.unplug(port);
    deliver();
  }
  // An input report from the device, delivered before this returns while
  // the device is checked out (the program only reads a checked-out one).
  void inputReport(std::vector<std::uint8_t> bytes) {
    input_.push_back(std::move(bytes));
    deliver();
  }

  // ---- The loop.

  // Runs the posted tasks (scans, input reports), also those posted
  // meanwhile, until none is left. The device's input reports go to the
  // bus one at a time, each once the controller's reader has queued the one
  // before: a report is handed over behind the tasks posted before it.
  // Returns how many tasks ran.
  int deliver();

  // One timer tick; a timer that is not running does not fire.
  bool tick(TimerId timer);

  // One turn of the loop: posted tasks, then a tick of the running timer
  // (the first running one, should several run). Returns the timer that
  // ticked.
  std::optional<TimerId> step();

  // What a modal box's own loop does: posted tasks, then every running
  // timer once.
  void nestedTurn();

  // A click on B1, as only an enabled button can be clicked.
  bool click();

  // Plugs the device in and turns the loop until the poll arms B1.
  bool attach(int maxSteps = 4);

  // Turns the loop while the update's timers run; false when it did not
  // end within maxSteps.
  bool runWhileUpdating(int maxSteps = 200);

  // Clicks B1 and runs the update to its end; true when it logged success.
  bool update(int maxSteps = 200);

  bool updating() const {
    return window.timerEnabled(TimerId::Timer2) || window.timerEnabled(TimerId::Timer3);
  }

  // ---- State.

  bool flashHoldsImage();
  bool logged(const std::string& line) const;
  int boxes(const std::string& text) const;
  const WireWatch& wire() const { return wire_; }
  int successes() const { return successes_; }
  int nesting() const { return nesting_; }

  // Checks the timer and progress rules now.
  void check(const char* where);
  // Checks that a device whose byte 254 is 1 holds the image or the
  // firmware it is known to have had.
  void checkDevice(const char* where) { checkDevice(where, device()); }
  void checkDevice(const char* where, sim::SimDevice& which);
  // The device's flash or byte 254 was changed by hand (a test, the
  // fuzzer, a service control): what it holds now is its known firmware,
  // and the window's claim from before is judged no more until the poll
  // makes it anew. A byte 254 set by hand says nothing of the flash: the
  // rule waits until the program writes byte 254 again.
  void firmwareSetByHand(bool stateByHand = false);
  bool holdsKnownFirmware() { return holdsKnownFirmware(device()); }
  bool holdsKnownFirmware(sim::SimDevice& which);
  // The device confirmed blocks it never programmed since the last click,
  // and each lay between two reads of the option state that found the
  // write bits set: nothing a host could see.
  bool deviceHidItsFlash() const;
  // Commands the device executed, by code, since the rig was made.
  int executedOf(std::uint8_t command) const { return executed_[command]; }
  // Sees every command the device executes, after the rig's own rules.
  std::function<void(const sim::SimDevice::Executed&)> onExecuted;

  // The back end the controller runs on instead of the bus, when set
  // before start(): a replay of a record, or the bus behind a recorder.
  HidBackend* source = nullptr;
  // Every send that reaches `source` reaches the rig's device too, so that
  // the rules on the device's flash and byte 254 follow what the program
  // wrote to a replay, which has no memories of its own.
  bool shadow = false;

  // Modal boxes count towards an update's two while this is set; a caller
  // that runs the service controls, whose boxes are not the update's,
  // clears it around them.
  bool countBoxes = true;

  // The time that has passed for the device: the core's waits and the
  // periods of the timer ticks so far.
  std::chrono::milliseconds waited();

  std::function<void(const std::string&)> onViolation;
  std::vector<std::string> violations;
  // Runs while a modal box is "open".
  std::function<void(const ShownBox&)> boxLoop;
  // Sees every line the core appends to the log, for tracing.
  std::function<void(const std::string&)> onLog;
  // Ticks per timer, Timer1 first.
  std::array<int, 3> ticks{};

 private:
  // The window as the core sees it: the fake, with the success line checked
  // as it is appended.
  class Surface final : public WindowSurface {
   public:
    explicit Surface(CoreRig& rig) : rig_(rig) {}
    void appendLog(const std::string& line) override {
      if (line == kSuccessLine) rig_.judgeSuccess();
      if (line == kSuccessLine || line == kFailureLine) rig_.countOutcome(line);
      rig_.window.appendLog(line);
      if (rig_.onLog) rig_.onLog(line);
    }
    void setTitle(const std::string& text) override { rig_.window.setTitle(text); }
    void setLabel1(const std::string& text) override {
      if (text.starts_with(kCurrentFirmwarePrefix)) {
        rig_.labelled_ = rig_.currentDevice();
        if (rig_.labelled_ && !rig_.shadow)
          rig_.checkDevice("the window calls it current", *rig_.labelled_);
      }
      rig_.window.setLabel1(text);
    }
    void setL3(const std::string& text) override { rig_.window.setL3(text); }
    void setE1(const std::string& text) override { rig_.window.setE1(text); }
    void clearLog() override { rig_.window.clearLog(); }
    void setProgressMax(int maximum) override { rig_.window.setProgressMax(maximum); }
    void setProgressPosition(int position) override { rig_.window.setProgressPosition(position); }
    void setB1Enabled(bool enabled) override { rig_.window.setB1Enabled(enabled); }
    void setTimerEnabled(TimerId timer, bool enabled) override {
      rig_.window.setTimerEnabled(timer, enabled);
    }
    bool timerEnabled(TimerId timer) const override { return rig_.window.timerEnabled(timer); }
    void updateEnded() override {
      rig_.updateEndedTold();
      rig_.window.updateEnded();
    }

   private:
    CoreRig& rig_;
  };
  // An open interface of the bus, checked (core_rig.cpp).
  class CheckedHandle;

  class CheckedBackend final : public HidBackend {
   public:
    explicit CheckedBackend(CoreRig& rig) : rig_(rig) {}
    std::vector<HidInterfaceInfo> listInterfaces() override {
      return rig_.source ? rig_.source->listInterfaces() : rig_.bus.listInterfaces();
    }
    HidOpenResult open(const HidInterfaceInfo& info) override;

   private:
    CoreRig& rig_;
  };

  void violation(const std::string& what);

  std::string timerText() const;

  // The core transfers from and into its own report buffers only, and never
  // past their 25 bytes.
  void checkTransfer(const char* what, const Report& buffer, const std::uint8_t* report,
                     std::size_t length);

  void judgeSuccess();

  void countOutcome(const std::string& line);
  void updateEndedTold();
  // A command `which` executed.
  void executed(sim::SimDevice& which, const sim::SimDevice::Executed& what);
  // The window's claim of a current firmware, after a handler.
  void judgeLabel(const char* where);
  // What the device's flash holds now is its firmware.
  void knowFlashAsFirmware();
  void countBox();

  // The controller's reader of the device's reports is running.
  bool readerRunning();

  // What the rules keep of each device they watch.
  struct Watched {
    sim::SimDevice* device;
    sim::SimBus::PortId port;
    // Executed (and done) this update's erase since the click, or since it
    // was last plugged in or came back from a reset.
    bool erasedThisUpdate = false;
    std::vector<std::uint8_t> knownFirmware;  // of the image area
  };
  Watched& watched(const sim::SimDevice& which);
  Watched* watchedAt(sim::SimBus::PortId port);
  void watch(sim::SimDevice& which, sim::SimBus::PortId port);
  // The watched device behind the core's CurrentDevice (device() for one
  // the bus does not know, a replay's); none without a current device.
  sim::SimDevice* currentDevice();

  std::span<const std::uint8_t> image_;
  WireWatch wire_;
  Surface surface_{*this};
  CheckedBackend backend_{*this};
  int nesting_ = 0;
  int successes_ = 0;
  int outcomesThisUpdate_ = 0;
  int boxesThisUpdate_ = 0;
  // A click has not told its outcome yet; the device current at it.
  bool updateOpen_ = false;
  // The window has been told that the click's update ended.
  bool endTold_ = false;
  sim::SimDevice* clicked_ = nullptr;
  // The device the window last called current.
  sim::SimDevice* labelled_ = nullptr;
  bool stateByHand_ = false;
  std::size_t waitsCounted_ = 0;
  std::chrono::milliseconds waited_{0};
  // Blocks confirmed unwritten this update: in all, since the last read of
  // the option state, and between two reads that found the write bits set.
  int unwrittenSeen_ = 0;  // the device's count, as last looked at
  int unwrittenSinceOptionRead_ = 0;
  int unwrittenHidden_ = 0;
  int unwrittenVisible_ = 0;
  bool optionReadFoundBits_ = false;
  std::array<int, 256> executed_{};
  std::vector<Watched> watched_;                 // device() first
  std::deque<std::vector<std::uint8_t>> input_;  // sent by the device, not yet on the bus
  bool inputQueued_ = false;  // the last one sent is queued, its task not run yet
  // Before the bus, which must not outlive the devices of its ports.
  std::unique_ptr<sim::SimDevice> twin_;
  sim::SimBus::PortId twinPort_ = 0;

 public:
  sim::SimBus bus;
  sim::ManualDispatcher ui;
  FakeWindow window;
  FakeBox box;
  FakeWait wait;
  UpdaterCore core;

 private:
  // The notifications reach the core's tracker; each but the enumeration
  // (which runs inside other handlers) is checked as a handler.
  NotificationTap binding_{core.notifications(), [this](const char* what, const HidDevice*) {
                             if (std::string_view(what) != "HIDEnumerate") check(what);
                           }};

 public:
  // Destroyed before the rest, so that its readers stop before what they use.
  HidController controller{backend_, binding_, ui};
  // Then the bus's events, bound to it as the program binds them.
  HotPlugScans<sim::SimBus> hotPlug{bus, controller};
};

}  // namespace zk::test
