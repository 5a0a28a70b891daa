// The demo as its program assembles it (demoParts, the window, the
// DemoSession around it), owned by a test: the same composition, with the
// test's boxes, waits, latency and image.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "app/demo/demo_session.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/services.h"
#include "ui/main_form.h"
#include "ui/program_parts.h"
#include "update/firmware_image.h"

namespace zk::test {

class DemoUnderTest {
 public:
  struct Options {
    ModalBox& box;
    BlockingWait& wait;
    std::chrono::microseconds transferLatency = demo::kDefaultTransferLatency;
    bool pluggedAtStart = false;
    // Must outlive the demo.
    std::span<const std::uint8_t> image = FirmwareImage();
    // Records the session; must outlive the demo.
    record::Recorder* recorder = nullptr;
  };

  // Needs the application object.
  explicit DemoUnderTest(const Options& options)
      : parts_(demo::demoParts(bus_, noReplay_, {options.image, "H1.06"})),
        form_({.box = options.box,
               .wait = options.wait,
               .parts = parts_,
               .recorder = options.recorder}),
        session_(bus_, form_,
                 {.transferLatency = options.transferLatency,
                  .pluggedAtStart = options.pluggedAtStart}) {}

  sim::SimBus& bus() { return bus_; }
  sim::SimDevice& device() { return bus_.device(); }
  TMForm& form() { return form_; }
  demo::DevicePanel& panel() { return session_.panel(); }
  demo::DemoSession& session() { return session_; }
  void show() { session_.show(); }

 private:
  // First in, last out: the window's controller and the panel hold on to
  // the bus.
  sim::SimBus bus_;
  const std::unique_ptr<sim::ReplayBus> noReplay_;  // the device on the bus
  ProgramParts parts_;
  TMForm form_;
  demo::DemoSession session_;
};

}  // namespace zk::test
