// A main window on the simulated HID bus: the real controller over the sim
// back end, its scans asked for and posted as the program's are.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fakes.h"
#include "hid/hid_controller.h"
#include "hot_plug_scans.h"
#include "platform/fine_timer.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "platform/sim_bus/sim_bus.h"
#include "ui/main_form.h"
#include "ui/program_parts.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace zk::test {

// Counts the window's requests for fine timers and their releases, and the
// most and the fewest periods held at any time.
class RecordingResolution final : public TimerResolution {
 public:
  void request() override {
    ++requests;
    most = std::max(most, held());
  }
  void release() override {
    ++releases;
    fewest = std::min(fewest, held());
  }
  int held() const { return requests - releases; }
  int requests = 0;
  int releases = 0;
  int most = 0;
  int fewest = 0;
};

// Runs the event loop until `done` holds; false if it did not within
// `limit`, which only bounds a hang.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class FormFixture {
 public:
  // `box` receives the logic's boxes; the fixture's FakeBox by default.
  // The window carries the build's image, known by `imageVersion` (the
  // build's default unless a test says otherwise).
  explicit FormFixture(ModalBox* box = nullptr, QString faceDir = defaultFaceDir(),
                       std::string imageVersion = "H1.06") {
    const ProgramParts parts{
        // The real controller, bound to the bus as the program's stacks are.
        .makeHidStack =
            [this](HidNotifications& events, QObject*, record::Recorder*) {
              auto made = std::make_unique<HidController>(bus, events, dispatcher);
              controller = made.get();
              hotPlug.emplace(bus, *controller);
              return made;
            },
        .firmware = {FirmwareImage(), std::move(imageVersion)},
        .timerResolution = resolution,
        .endQelvar = [this] { ++qelvarEnds; },
    };
    form = std::make_unique<TMForm>(TMForm::Dependencies{
        .box = box ? *box : fakeBox,
        .wait = wait,
        .parts = parts,
        .faceDir = faceDir,
    });
  }
  ~FormFixture() { hotPlug.reset(); }

  template <typename Widget = QWidget>
  Widget* child(const char* name) const {
    auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QTimer* timer(const char* name) const { return child<QTimer>(name); }
  // The update's Timer2 and Timer3.
  FineTimer* fineTimer(const char* name) const { return child<FineTimer>(name); }

  sim::SimDevice& device() { return bus.device(); }
  // Plugs or unplugs, then lets the scan it asked for run, as the event
  // loop would.
  void plugDevice() {
    bus.plug(sim::SimBus::kDevice);
    dispatcher.drain();
  }
  void unplugDevice() {
    bus.unplug(sim::SimBus::kDevice);
    dispatcher.drain();
  }

  // Shows the window and makes it the active one, as a start does.
  void showActive() {
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(runUntil([this] { return form->isActiveWindow(); }));
  }

  FakeWait wait;
  FakeBox fakeBox;
  RecordingResolution resolution;
  sim::SimBus bus;
  sim::ManualDispatcher dispatcher;
  HidController* controller = nullptr;
  std::optional<HotPlugScans<sim::SimBus>> hotPlug;
  int qelvarEnds = 0;
  std::unique_ptr<TMForm> form;
};

}  // namespace zk::test
