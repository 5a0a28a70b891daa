#include "platform/qt/qt_hid.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

#include "platform/sim/sim_bus.h"

namespace zk {

QtUiDispatcher::QtUiDispatcher(QObject* context) : receiver_(std::make_unique<QObject>()) {
  // An object of our own receives the calls, so that `context` may go
  // first: calls queued for a deleted receiver are dropped by Qt.
  if (context && context->thread() != receiver_->thread()) {
    receiver_->moveToThread(context->thread());
  }
}

QtUiDispatcher::~QtUiDispatcher() = default;

void QtUiDispatcher::post(std::function<void()> task) {
  QMetaObject::invokeMethod(receiver_.get(), std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<HidController> createSimHidController(sim::SimBus& bus, HidNotifications& events,
                                                      QObject* context) {
  auto ui = std::make_shared<QtUiDispatcher>(context);
  auto controller = sim::createSimController(bus, events, *ui);
  controller->keepAlive(ui);  // released after the bus is unbound
  return controller;
}

}  // namespace zk
