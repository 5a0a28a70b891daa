/*
 * Sets a process-wide Qt policy through a static call, needing no instance.
 */
#include "ui/display_scaling.h"

#include <QGuiApplication>

namespace zk {

void useDisplayScaling() {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

}  // namespace zk
