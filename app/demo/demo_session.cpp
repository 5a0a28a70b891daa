#include "app/demo/demo_session.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <cmath>

#include "app/demo/transfer_log.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/timer_resolution.h"
#include "protocol/protocol.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::demo {
namespace {

constexpr int kGapPx = 8;
// The least of the panel worth showing beside or below the window: a few
// of its rows, scrolled.
constexpr QSize kLeastPanel{240, 160};

}  // namespace

ProgramParts demoParts(sim::SimBus& bus, const std::unique_ptr<sim::ReplayBus>& replay,
                       CarriedFirmware firmware) {
  return {
      .makeHidStack = [&bus, &replay](
                          HidNotifications& events, QObject* context,
                          record::Recorder* recorder) -> std::unique_ptr<HidDeviceController> {
        if (replay) return createReplayHidController(*replay, events, context, recorder);
        return createSimHidController(bus, events, context, recorder);
      },
      .firmware = std::move(firmware),
      .timerResolution = systemTimerResolution(),
      .endQelvar = [] {},
  };
}

DemoSession::DemoSession(sim::SimBus& bus, TMForm& form, const SessionOptions& options)
    : bus_(bus), form_(form) {
  sim::SimDevice& device = bus_.device();
  device.latency = options.transferLatency;
  // The transfer list grows with every transfer; a demo runs for long.
  device.recording = false;
  if (options.pluggedAtStart) bus_.plug(sim::SimBus::kDevice);

  // The panel shows the protocol's last transfers.
  form_.core().protocol().setTrace(
      [this](TransferDirection direction, const std::uint8_t* bytes, std::size_t length, bool ok) {
        transfers_.record(direction, bytes, length, ok);
      });
  panel_ = std::make_unique<DevicePanel>(bus_, form_.firmware().image, &transfers_);

  // Faults kept for the update are armed as the update starts, before its
  // first transfer.
  QObject::connect(&form_, &TMForm::updateStarting, panel_.get(), &DevicePanel::updateStarting);
  // The panel is half of the demo: closing it closes the window, which
  // ends the demo.
  QObject::connect(panel_.get(), &DevicePanel::closed, &form_, &QWidget::close);
}

DemoSession::~DemoSession() {
  // The panel's timer reads the device; it goes before the window, which
  // no longer feeds the panel.
  panel_.reset();
  form_.core().protocol().setTrace(nullptr);
}

Placement placeWindowAndPanel(const QRect& room, const QSize& window, const QSize& panel) {
  Placement at;
  // Beside the window (true) or below it: the panel's size there, as
  // much of it as the room leaves.
  const auto fitted = [&](bool beside) {
    const QSize left = beside ? QSize(room.width() - window.width() - kGapPx, room.height())
                              : QSize(room.width(), room.height() - window.height() - kGapPx);
    return panel.boundedTo(left);
  };
  const auto shown = [](const QSize& size) {
    return size.isEmpty() ? 0LL : qint64{size.width()} * size.height();
  };
  const QSize beside = fitted(true);
  const QSize below = fitted(false);
  const bool sideBySide = shown(beside) >= shown(below);
  at.panelSize = sideBySide ? beside : below;
  if (at.panelSize.width() < kLeastPanel.width() || at.panelSize.height() < kLeastPanel.height()) {
    // No room beside or below: over the window, in the room's bottom
    // right corner, as much of it as the room holds.
    at.panelSize = panel.boundedTo(room.size());
    at.window = {room.left(), room.top()};
    at.panel = {room.right() + 1 - at.panelSize.width(), room.bottom() + 1 - at.panelSize.height()};
    return at;
  }
  if (sideBySide) {
    const int width = window.width() + kGapPx + at.panelSize.width();
    const int left = room.left() + (room.width() - width) / 2;
    const int top = room.top() + (room.height() - qMax(window.height(), at.panelSize.height())) / 2;
    at.window = {left, top};
    at.panel = {left + window.width() + kGapPx, top};
  } else {
    const int top =
        room.top() + (room.height() - window.height() - kGapPx - at.panelSize.height()) / 2;
    at.window = {room.left() + (room.width() - window.width()) / 2, top};
    at.panel = {room.left() + (room.width() - at.panelSize.width()) / 2,
                top + window.height() + kGapPx};
  }
  return at;
}

void DemoSession::show() {
  form_.show();
  // On the window's screen.
  const QScreen* screen = form_.screen() ? form_.screen() : QGuiApplication::primaryScreen();
  if (!screen) {
    panel_->show();
    return;
  }
  // The panel's frame, not there before it is shown, is taken as the
  // window's: the same kind of window on the same desktop.
  const QSize frame = form_.frameGeometry().size() - form_.size();
  // At a fractional scale the screen's logical size is rounded up: a
  // logical pixel less keeps the panel's last device pixel on it.
  QRect room = screen->availableGeometry();
  if (screen->devicePixelRatio() != std::floor(screen->devicePixelRatio()))
    room.adjust(0, 0, -1, -1);
  const Placement at =
      placeWindowAndPanel(room, form_.frameGeometry().size(), panel_->maximumSize() + frame);
  form_.move(at.window);
  panel_->resize(at.panelSize - frame);
  panel_->move(at.panel);
  panel_->show();
}

}  // namespace zk::demo
