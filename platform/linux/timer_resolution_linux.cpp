// Linux keeps 1 ms timer periods without being asked.
#include "platform/timer_resolution.h"

namespace zk {

namespace {
class NoRequest final : public TimerResolution {
 public:
  void request() override {}
  void release() override {}
};
}  // namespace

TimerResolution& systemTimerResolution() {
  static NoRequest none;
  return none;
}

}  // namespace zk
