#include "app/demo/demo_session.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "app/demo/transfer_log.h"
#include "platform/qt/qt_sim_hid.h"
#include "protocol/protocol.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::demo {
namespace {

constexpr int kGapPx = 8;

}  // namespace

DemoSession::DemoSession(const SessionOptions& options) {
  sim::SimDevice& device = bus_.device();
  device.latency = options.transferLatency;
  // The transfer list grows with every transfer; a demo runs for long.
  device.recording = false;
  if (options.pluggedAtStart) bus_.plug(sim::SimBus::kDevice);

  const std::span<const std::uint8_t> image =
      options.image.empty() ? FirmwareImage() : options.image;
  form_ = std::make_unique<TMForm>(TMForm::Dependencies{
      .box = options.box,
      .wait = options.wait,
      .makeController = [this, recorder = options.recorder](
                            HidNotifications& events,
                            QObject* context) -> std::unique_ptr<HidDeviceController> {
        return createSimHidController(bus_, events, context, recorder);
      },
      // A demo ends nobody's processes.
      .endQelvar = [] {},
      .image = image,
  });
  // The panel shows the protocol's last transfers.
  form_->core().protocol().setTrace(
      [this](TransferDirection direction, const std::uint8_t* bytes, std::size_t length, bool ok) {
        transfers_.record(direction, bytes, length, ok);
      });
  panel_ = std::make_unique<DevicePanel>(bus_, image, &transfers_);

  // Faults kept for the update are armed as the update starts, before its
  // first transfer.
  QObject::connect(form_.get(), &TMForm::updateStarting, panel_.get(),
                   &DevicePanel::updateStarting);
  // The panel is half of the demo: closing it closes the window, which
  // ends the demo.
  QObject::connect(panel_.get(), &DevicePanel::closed, form_.get(), &QWidget::close);
}

DemoSession::~DemoSession() {
  // The panel's timer reads the device; the window's controller is bound
  // to the bus. Both go before the bus.
  panel_.reset();
  form_.reset();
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
  form_->show();
  panel_->adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    panel_->show();
    return;
  }
  const Placement at = placeWindowAndPanel(
      screen->availableGeometry(), form_->frameGeometry().size(), panel_->frameGeometry().size());
  form_->move(at.window);
  panel_->move(at.panel);
  panel_->show();
}

}  // namespace zk::demo
