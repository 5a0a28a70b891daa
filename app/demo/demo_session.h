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
#include "platform/sim_bus/sim_bus.h"
#include "protocol/services.h"
#include "ui/main_form.h"

namespace zk::record {
class Recorder;
}

namespace zk::demo {

// Each feature-report transfer of the simulated device blocks the caller
// this long, as a USB transfer does; an update then takes a few seconds.
inline constexpr std::chrono::microseconds kDefaultTransferLatency{500};

struct SessionOptions {
  ModalBox& box;
  BlockingWait& wait;
  std::chrono::microseconds transferLatency = kDefaultTransferLatency;
  // The device is plugged in before the program starts, so the start-up
  // scan finds it.
  bool pluggedAtStart = false;
  // The image to stream; empty means FirmwareImage(). Must outlive the
  // session.
  std::span<const std::uint8_t> image = {};
  // Records the session (--record); must outlive the session.
  record::Recorder* recorder = nullptr;
};

// Where the window and the panel go, by their frames' sizes, in `room` (a
// screen's available area): side by side where it is wide enough, else the
// panel below the window; both centred, and each whole inside the room
// where it fits, the panel over the window if need be.
struct Placement {
  QPoint window;
  QPoint panel;
};
Placement placeWindowAndPanel(const QRect& room, const QSize& window, const QSize& panel);

class DemoSession {
 public:
  // Needs the application object. The window's start-up scan runs once
  // the event loop does.
  explicit DemoSession(const SessionOptions& options);
  ~DemoSession();
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  sim::SimBus& bus() { return bus_; }
  sim::SimDevice& device() { return bus_.device(); }
  TMForm& form() { return *form_; }
  DevicePanel& panel() { return *panel_; }

  // Shows the window and the panel, placed by placeWindowAndPanel.
  // Closing the panel closes the window, which ends the demo.
  void show();

 private:
  // First in, last out: the controller and the panel hold on to them.
  sim::SimBus bus_;
  TransferLog transfers_;
  std::unique_ptr<TMForm> form_;
  std::unique_ptr<DevicePanel> panel_;
};

}  // namespace zk::demo
