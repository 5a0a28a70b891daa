// The protocol, the attachment tracking and the status poll wired as the
// program wires them, on the fake window, box and wait. Test fixtures
// derive from it and add the controller and the device set they need.
#pragma once

#include "fakes.h"
#include "monitor/device_state.h"
#include "monitor/device_tracker.h"
#include "monitor/status_poll.h"
#include "protocol/protocol.h"

namespace zk::test {

struct MonitorParts {
  FakeWindow window;
  FakeBox box;
  FakeWait wait;
  DeviceState state;
  CurrentDeviceChannel channel{state};
  Protocol protocol{channel, window, box, wait};
  DeviceTracker tracker{state, window, "H1.06"};
  StatusPoll poll{state, protocol, window};
};

}  // namespace zk::test
