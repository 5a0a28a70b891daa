#include "app/demo/demo_session.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "app/demo/transfer_log.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/timer_resolution.h"
#include "protocol/protocol.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::demo {
namespace {

constexpr int kGapPx = 8;

}  // namespace

ProgramParts demoParts(sim::SimBus& bus, CarriedFirmware firmware) {
  return {
      .makeHidStack = [&bus](HidNotifications& events, QObject* context,
                             record::Recorder* recorder) -> std::unique_ptr<HidDeviceController> {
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
  if (window.width() + kGapPx + panel.width() <= room.width()) {
    const int left = room.left() + (room.width() - window.width() - kGapPx - panel.width()) / 2;
    const int top =
        room.top() + qMax(0, (room.height() - qMax(window.height(), panel.height())) / 2);
    at.window = {left, top};
    at.panel = {left + window.width() + kGapPx, top};
  } else {
    const int top =
        room.top() + qMax(0, (room.height() - window.height() - kGapPx - panel.height()) / 2);
    at.window = {room.left() + qMax(0, (room.width() - window.width()) / 2), top};
    at.panel = {room.left() + qMax(0, (room.width() - panel.width()) / 2),
                top + window.height() + kGapPx};
  }
  // Whole on the screen, the top left corner first where it cannot be.
  const auto inside = [&room](QPoint corner, const QSize& size) {
    corner.setX(qMax(room.left(), qMin(corner.x(), room.left() + room.width() - size.width())));
    corner.setY(qMax(room.top(), qMin(corner.y(), room.top() + room.height() - size.height())));
    return corner;
  };
  at.window = inside(at.window, window);
  at.panel = inside(at.panel, panel);
  return at;
}

void DemoSession::show() {
  form_.show();
  panel_->adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    panel_->show();
    return;
  }
  const Placement at = placeWindowAndPanel(
      screen->availableGeometry(), form_.frameGeometry().size(), panel_->frameGeometry().size());
  form_.move(at.window);
  panel_->move(at.panel);
  panel_->show();
}

}  // namespace zk::demo
