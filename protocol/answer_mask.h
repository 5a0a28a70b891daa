// Which bytes of which answer a record of a session leaves out, told by
// position alone, so that the layer that writes records need not know the
// device's commands (the device's one is in device_map.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk {

// The answer read after an outgoing report whose byte `commandByte` is
// `command`: its bytes from `first`, `count` of them.
struct AnswerMask {
  std::size_t commandByte = 0;
  std::uint8_t command = 0;
  std::size_t first = 0;
  std::size_t count = 0;
};

}  // namespace zk
