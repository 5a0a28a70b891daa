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
//   most once per click of B1: its completion runs once.
//
// Unplugging goes the way a real unplug does: the bus drops the device
// (bus.unplug, or SimDevice::disappearAfter inside a transfer), the hot-plug
// source posts a scan, and the scan's removal reaches the core when the loop
// next runs posted tasks — between handlers or inside a modal box.
//
// Modal boxes run `boxLoop` while "open", as a real box's nested loop runs
// timers and notifications; by default that delivers the posted tasks and
// ticks each running timer once.
#pragma once

#include <algorithm>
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
#include <utility>
#include <vector>

#include "fakes.h"
#include "notification_tap.h"
#include "monitor/hid_backend.h"
#include "monitor/hid_controller.h"
#include "monitor/hid_device.h"
#include "monitor/window_surface.h"
#include "platform/sim/manual_dispatcher.h"
#include "platform/sim/sim_bus.h"
#include "protocol/protocol.h"
#include "protocol/report_layout.h"
#include "sim/sim_device.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::test {

// Follows the core's transfers and judges, from the answers the core got,
// whether a whole image was written and confirmed: since the last erase
// request every block confirmed, then EEPROM byte 254 written 1 and
// confirmed, or read back as 1. A read confirms the command of the last
// send when that send reached the device and the read came back done
// (status 0, 1 or the command code) with the 16 data bytes echoed — and,
// for a block, the device's checksum equal to the block's own. A read of
// byte 254 needs no echo.
class WireWatch {
 public:
  static constexpr std::uint32_t kImageStart = 0x6000;
  static constexpr std::uint32_t kImageEnd = 0x20000;
  static constexpr std::size_t kBlockBytes = 16;
  static constexpr std::size_t kBlocks = (kImageEnd - kImageStart) / kBlockBytes;
  static constexpr std::uint16_t kStateAddress = 254;

  explicit WireWatch(std::span<const std::uint8_t> image)
      : image_(image), confirmed_(kBlocks, false) {}

  void sent(const Report& out, bool reached) {
    // A resend of the same report keeps what the earlier one achieved.
    reached_ = (haveSent_ && out == lastSent_) ? (reached_ || reached) : reached;
    lastSent_ = out;
    haveSent_ = true;
    switch (out[out::kCommand]) {
      case cmd::kErase:
      case cmd::kEraseChip:
        std::fill(confirmed_.begin(), confirmed_.end(), false);
        confirmedCount_ = 0;
        marked_ = false;
        break;
      case cmd::kWriteBlock:
        marked_ = false;
        break;
      case cmd::kWriteEeprom:
        if (isStateWrite(out)) marked_ = false;
        break;
      default:
        break;
    }
  }

  void read(const Report& in, bool ok) {
    if (!ok || !haveSent_ || !reached_) return;
    const std::uint8_t command = lastSent_[out::kCommand];
    const std::uint8_t status = in[in::kStatus];
    if (status > kStatusDoneOne && status != command) return;  // busy
    if (command == cmd::kWriteBlock) {
      if (echoed(in)) confirmBlock(in);
    } else if (command == cmd::kWriteEeprom && isStateWrite(lastSent_)) {
      if (echoed(in)) marked_ = lastSent_[out::kD0] == 1 && confirmedCount_ == kBlocks;
    } else if (command == cmd::kReadEeprom && isStateRead(lastSent_)) {
      // The device's own word on byte 254, read back after the blocks.
      marked_ = in[in::kR1] == 1 && confirmedCount_ == kBlocks;
    }
  }

  bool completeVerifiedUpdate() const { return marked_; }
  std::size_t blocksConfirmed() const { return confirmedCount_; }

 private:
  static bool isStateWrite(const Report& out) {
    return out[out::kH1] == kEepromSelector && out[out::kH2] == 0 &&
           out[out::kH3] == kStateAddress && out[out::kH4] == 1;
  }
  static bool isStateRead(const Report& out) {
    return out[out::kH1] == kEepromSelector && out[out::kH2] == 0 &&
           out[out::kH3] == kStateAddress && out[out::kH4] >= 1;
  }
  bool echoed(const Report& in) const {
    return std::equal(lastSent_.begin() + out::kD0, lastSent_.begin() + out::kD0 + kBlockBytes,
                      in.begin() + in::kE0);
  }
  void confirmBlock(const Report& in) {
    const Report& out = lastSent_;
    const std::uint32_t address =
        std::uint32_t{out[out::kH1]} << 16 | std::uint32_t{out[out::kH2]} << 8 | out[out::kH3];
    if (out[out::kH4] != sim::kBlockKind || out[out::kBlockFlag] != sim::kBlockFlagValue) return;
    if (address < kImageStart || address >= kImageEnd || address % kBlockBytes != 0) return;
    const std::size_t offset = address - kImageStart;
    if (!std::equal(out.begin() + out::kD0, out.begin() + out::kD0 + kBlockBytes,
                    image_.begin() + static_cast<std::ptrdiff_t>(offset)))
      return;
    unsigned sum = 0;
    for (std::size_t i = out::kH1; i < out::kD0 + kBlockBytes; ++i) sum += out[i];
    const unsigned answered = in[in::kR1] | in[in::kR1 + 1] << 8;
    if (answered != (sum & 0xFFFF)) return;
    if (!confirmed_[offset / kBlockBytes]) {
      confirmed_[offset / kBlockBytes] = true;
      ++confirmedCount_;
    }
  }

  std::span<const std::uint8_t> image_;
  Report lastSent_{};
  bool haveSent_ = false;
  bool reached_ = false;
  std::vector<bool> confirmed_;
  std::size_t confirmedCount_ = 0;
  bool marked_ = false;
};

class CoreRig {
 public:
  static constexpr const char* kSuccessLine = "Прошивка успешно";
  static constexpr const char* kFailureLine = "Сбой прошивки";
  static constexpr const char* kBlockBox = "Сбой записи 1 ";
  static constexpr std::uint8_t kIncomplete = 0x88;
  static constexpr int kNestingLimit = 8;

  explicit CoreRig(std::span<const std::uint8_t> image = FirmwareImage())
      : image_(image), wire_(image), core(surface_, box, wait, image) {
    core.setController(controller);
    bus.onChange = [this] { controller.requestScan(); };
    // Held until the loop next runs, so that reports reach the core in a
    // fixed order, whatever the controller's reader thread does.
    device().onInputReport = [this](std::span<const std::uint8_t> bytes) {
      input_.emplace_back(bytes.begin(), bytes.end());
    };
    // Recording allocates per transfer; the counters are enough here.
    device().recording = false;
    box.onShow = [this](const ShownBox& shown) {
      if (nesting_ >= kNestingLimit) return;
      ++nesting_;
      if (boxLoop) boxLoop(shown);
      --nesting_;
    };
    boxLoop = [this](const ShownBox&) { nestedTurn(); };
  }
  CoreRig(const CoreRig&) = delete;
  CoreRig& operator=(const CoreRig&) = delete;

  sim::SimDevice& device() { return bus.device(); }

  // ---- The device set.

  // Ports plugged in before the program starts, then the start-up scan
  // from the loop.
  void start(const std::vector<sim::SimBus::PortId>& present = {}) {
    auto hotPlug = std::move(bus.onChange);
    for (auto port : present) bus.plug(port);
    bus.onChange = std::move(hotPlug);
    controller.requestStartupScan();
    deliver();
  }
  void plug(sim::SimBus::PortId port = sim::SimBus::kDevice) {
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
  int deliver() {
    int ran = 0;
    for (;;) {
      if (!input_.empty() && !inputQueued_) {
        std::vector<std::uint8_t> report = std::move(input_.front());
        input_.pop_front();
        if (!readerRunning()) continue;  // nobody reads it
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

  // One timer tick; a timer that is not running does not fire.
  bool tick(TimerId timer) {
    if (!window.timerEnabled(timer)) return false;
    ++ticks[static_cast<int>(timer)];
    switch (timer) {
      case TimerId::Timer1: core.Timer1Timer(); break;
      case TimerId::Timer2: core.Timer2Timer(); break;
      case TimerId::Timer3: core.Timer3Timer(); break;
    }
    check("timer tick");
    return true;
  }

  // One turn of the loop: posted tasks, then a tick of the running timer
  // (the first running one, should several run). Returns the timer that
  // ticked.
  std::optional<TimerId> step() {
    deliver();
    for (TimerId timer : {TimerId::Timer2, TimerId::Timer3, TimerId::Timer1}) {
      if (tick(timer)) return timer;
    }
    return std::nullopt;
  }

  // What a modal box's own loop does: posted tasks, then every running
  // timer once.
  void nestedTurn() {
    deliver();
    for (TimerId timer : {TimerId::Timer3, TimerId::Timer2, TimerId::Timer1}) tick(timer);
  }

  // A click on B1, as only an enabled button can be clicked.
  bool click() {
    if (!window.B1) return false;
    outcomesThisUpdate_ = 0;
    core.B1Click();
    check("B1Click");
    return true;
  }

  // Plugs the device in and turns the loop until the poll arms B1.
  bool attach(int maxSteps = 4) {
    plug();
    for (int i = 0; i < maxSteps && !window.B1; ++i) step();
    return window.B1;
  }

  // Turns the loop while the update's timers run; false when it did not
  // end within maxSteps.
  bool runWhileUpdating(int maxSteps = 200) {
    for (int i = 0; i < maxSteps && updating(); ++i) step();
    return !updating();
  }

  // Clicks B1 and runs the update to its end; true when it logged success.
  bool update(int maxSteps = 200) {
    const int before = successes_;
    if (!click()) return false;
    runWhileUpdating(maxSteps);
    return successes_ > before;
  }

  bool updating() const { return window.timers[1] || window.timers[2]; }

  // ---- State.

  bool flashHoldsImage() { return !sim::firstFlashDifference(device(), image_).has_value(); }
  bool logged(const std::string& line) const {
    return std::find(window.LB.begin(), window.LB.end(), line) != window.LB.end();
  }
  int boxes(const std::string& text) const {
    return static_cast<int>(std::count_if(box.shown.begin(), box.shown.end(),
                                          [&](const ShownBox& b) { return b.text == text; }));
  }
  const WireWatch& wire() const { return wire_; }
  int successes() const { return successes_; }
  int nesting() const { return nesting_; }

  // Checks the timer and progress rules now.
  void check(const char* where) {
    const int running = window.timersRunning();
    if (running > 1) violation(std::string(where) + ": " + timerText() + " run at once");
    if (nesting_ == 0 && running == 0) violation(std::string(where) + ": no timer runs");
    if (window.Pr1 < 0 || window.Pr1 > window.Pr1Max) {
      violation(std::string(where) + ": Pr1 at " + std::to_string(window.Pr1) + " of " +
                std::to_string(window.Pr1Max));
    }
  }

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
    void setLabel1(const std::string& text) override { rig_.window.setLabel1(text); }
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

   private:
    CoreRig& rig_;
  };


  // An open interface of the bus, with every transfer checked against the
  // core's buffers and handed to the device as an exact-size copy.
  class CheckedHandle final : public HidBackendDevice {
   public:
    CheckedHandle(CoreRig& rig, std::unique_ptr<HidBackendDevice> inner)
        : rig_(rig), inner_(std::move(inner)) {}
    int FeatureReportByteLength() const override { return inner_->FeatureReportByteLength(); }
    bool SetFeature(std::span<const std::uint8_t> report) override {
      const Report& buffer = rig_.core.protocol().OutReport();
      rig_.checkTransfer("SetFeature", buffer, report.data(), report.size());
      const bool ok = inner_->SetFeature(exactCopy(report));
      if (report.data() == buffer.data()) rig_.wire_.sent(buffer, ok);
      return ok;
    }
    bool GetFeature(std::span<std::uint8_t> report) override {
      const Report& buffer = rig_.core.protocol().InReport();
      rig_.checkTransfer("GetFeature", buffer, report.data(), report.size());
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

  class CheckedBackend final : public HidBackend {
   public:
    explicit CheckedBackend(CoreRig& rig) : rig_(rig) {}
    std::vector<HidInterfaceInfo> listInterfaces() override { return rig_.bus.listInterfaces(); }
    HidOpenResult open(const HidInterfaceInfo& info) override {
      HidOpenResult result = rig_.bus.open(info);
      if (result.device) {
        result.device = std::make_unique<CheckedHandle>(rig_, std::move(result.device));
      }
      return result;
    }

   private:
    CoreRig& rig_;
  };

  void violation(const std::string& what) {
    violations.push_back(what);
    if (onViolation) onViolation(what);
  }

  std::string timerText() const {
    std::string text;
    for (int i = 0; i < 3; ++i) {
      if (!window.timers[i]) continue;
      if (!text.empty()) text += " and ";
      text += "Timer" + std::to_string(i + 1);
    }
    return text;
  }

  // The core transfers from and into its own report buffers only, and never
  // past their 25 bytes.
  void checkTransfer(const char* what, const Report& buffer, const std::uint8_t* report,
                     std::size_t length) {
    if (report != buffer.data() || length > buffer.size()) {
      violation(std::string(what) + " of " + std::to_string(length) +
                " bytes outside the core's report buffer");
    }
  }

  void judgeSuccess() {
    ++successes_;
    std::string why;
    if (!flashHoldsImage()) why += " flash differs from the image;";
    if (device().firmwareState() != 1) {
      why += " EEPROM byte 254 is " + std::to_string(device().firmwareState()) + ";";
    }
    if (!wire_.completeVerifiedUpdate()) {
      why += " no complete confirmed write (" + std::to_string(wire_.blocksConfirmed()) +
             " blocks confirmed, then byte 254 := 1);";
    }
    if (!why.empty()) violation(std::string(kSuccessLine) + " logged although" + why);
  }

  void countOutcome(const std::string& line) {
    if (++outcomesThisUpdate_ > 1) violation(line + " logged as a second outcome of one click");
  }

  // The controller's reader of the device's reports is running.
  bool readerRunning() {
    for (std::size_t i = 0; i < controller.deviceCount(); ++i) {
      HidController::Device& object = controller.device(i);
      if (object.info().path == bus.path(sim::SimBus::kDevice) && object.PluggedIn() &&
          object.CheckedOut())
        return true;
    }
    return false;
  }

  std::span<const std::uint8_t> image_;
  WireWatch wire_;
  Surface surface_{*this};
  CheckedBackend backend_{*this};
  int nesting_ = 0;
  int successes_ = 0;
  int outcomesThisUpdate_ = 0;
  std::deque<std::vector<std::uint8_t>> input_;  // sent by the device, not yet on the bus
  bool inputQueued_ = false;  // the last one sent is queued, its task not run yet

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
  // Last: destroyed first, so that its readers stop before what they use.
  HidController controller{backend_, binding_, ui};
};

}  // namespace zk::test
