#include "platform/qt/qt_hid.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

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

}  // namespace zk
