// What the protocol needs of its surroundings: a log, a modal box and a
// blocking wait. The window is the log (monitor/window_surface.h), its
// boxes are ui/message_boxes.h's and the program waits with SleepWait;
// tests fake all three.
#pragma once

#include <string>

namespace zk {

// The window's log list: plain lines appended at the end.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void appendLog(const std::string& line) = 0;  // UTF-8
};

enum class BoxIcon { None, Error };

// A modal message box without owner window. Returns when dismissed; while
// it is open, timers and device notifications go on being delivered.
class ModalBox {
 public:
  virtual ~ModalBox() = default;
  virtual void showModal(const std::string& text, const std::string& title, BoxIcon icon) = 0;
};

// Blocks the calling thread; processes no window messages.
class BlockingWait {
 public:
  virtual ~BlockingWait() = default;
  virtual void waitMs(int milliseconds) = 0;
};

// The real wait: a sleep of the calling thread.
class SleepWait final : public BlockingWait {
 public:
  void waitMs(int milliseconds) override;
};

}  // namespace zk
