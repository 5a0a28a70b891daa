/*
 * Assembles a HID stack by funnelling both public constructors into one private one that picks the
 * back end, wraps it in the recorder's when there is one, and starts the controller with its
 * hot-plug source feeding scan requests.
 */
#include "platform/qt/qt_hid_stack.h"

#include <utility>

#include "hid/hid_recorder.h"

namespace zk {

QtHidStack::QtHidStack(std::unique_ptr<HidBackend> backend, const HotPlugFactory& hotPlug,
                       HidNotifications& events, QObject* context, record::Recorder* recorder)
    : QtHidStack(std::move(backend), nullptr, hotPlug, events, context, recorder) {}

QtHidStack::QtHidStack(HidBackend& backend, const HotPlugFactory& hotPlug, HidNotifications& events,
                       QObject* context, record::Recorder* recorder)
    : QtHidStack(nullptr, &backend, hotPlug, events, context, recorder) {}

// One of `owned` and `borrowed` is null. owned_ is declared before backend_, so it already holds
// the back end when backend_ binds to it.
QtHidStack::QtHidStack(std::unique_ptr<HidBackend> owned, HidBackend* borrowed,
                       const HotPlugFactory& hotPlug, HidNotifications& events, QObject* context,
                       record::Recorder* recorder)
    : owned_(std::move(owned)),
      backend_(borrowed ? *borrowed : *owned_),
      recorded_(recorder ? recorder->wrap(backend_) : nullptr),
      ui_(context),
      controller_(recorded_ ? *recorded_ : backend_, events, ui_) {
  if (hotPlug) hotPlug_ = hotPlug([this] { controller_.requestScan(); });
  controller_.requestStartupScan();
}

QtHidStack::~QtHidStack() { hotPlug_.reset(); }

}  // namespace zk
