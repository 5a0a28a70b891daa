// The demo as one piece: the program's window and logic on the simulated
// HID bus with one simulated device, and the device panel beside it. The
// demo program runs it; the end-to-end tests run the same composition.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "app/demo/device_panel.h"
#include "app/demo/transfer_log.h"
#include "app/run_updater.h"
#include "platform/sim_bus/replay_bus.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/services.h"
#include "ui/main_form.h"
#include "ui/program_parts.h"

namespace zk::demo {

// Each feature-report transfer of the simulated device blocks the caller
// this long, as a USB transfer does; an update then takes a few seconds.
inline constexpr std::chrono::microseconds kDefaultTransferLatency{500};

struct SessionOptions {
  std::chrono::microseconds transferLatency = kDefaultTransferLatency;
  // The device is plugged in before the window's first scan runs, so the
  // start-up scan finds it.
  bool pluggedAtStart = false;
};

// What the demo is made of: the HID stack, chosen here and nowhere else
// (the replay of a record when `replay` holds one once the window is made,
// else the device on `bus`; both must outlive every window made of
// them), `firmware`, the system's timer resolution (a demo's update wants
// 1 ms timers as the program's does), and no process ended (a demo ends
// nobody's).
ProgramParts demoParts(sim::SimBus& bus, const std::unique_ptr<sim::ReplayBus>& replay,
                       CarriedFirmware firmware);

// Where the window and the panel go, by their frames' sizes, in `room` (a
// screen's available area), and the panel's frame size there: side by
// side and whole where the room allows, both centred; else the panel made
// smaller (it scrolls) beside the window or below it, whichever shows more
// of it, covering none of the window. Only a room too small for the
// window and the least of a panel has the panel over the window.
struct Placement {
  QPoint window;
  QPoint panel;
  QSize panelSize;
};
Placement placeWindowAndPanel(const QRect& room, const QSize& window, const QSize& panel);

// The demo around its window, made of demoParts(bus): the device set up
// as asked, the panel beside the window, fed by the window's protocol and
// arming its faults for the update as an update starts. The bus and the
// window must outlive the session. Needs the application object; the
// window's start-up scan runs once the event loop does.
class DemoSession final : public WindowCompanion {
 public:
  DemoSession(sim::SimBus& bus, TMForm& form, const SessionOptions& options);
  ~DemoSession() override;
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  sim::SimBus& bus() { return bus_; }
  sim::SimDevice& device() { return bus_.device(); }
  TMForm& form() { return form_; }
  DevicePanel& panel() { return *panel_; }

  // Shows the window and the panel, placed by placeWindowAndPanel.
  // Closing the panel closes the window, which ends the demo.
  void show() override;

 private:
  sim::SimBus& bus_;
  TMForm& form_;
  TransferLog transfers_;
  std::unique_ptr<DevicePanel> panel_;
};

}  // namespace zk::demo
