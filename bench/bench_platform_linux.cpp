/*
 * Adds the user and system times that getrusage gives for the whole process, and sets timer slack
 * for the calling thread alone.
 */
#include <sys/prctl.h>
#include <sys/resource.h>

#include "bench/bench_platform.h"

namespace zk::bench {

std::chrono::nanoseconds processCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return std::chrono::duration_cast<std::chrono::nanoseconds>(of(usage.ru_utime) +
                                                              of(usage.ru_stime));
}

bool setTimerSlack(long ns) {
  // Zero does not mean no slack: prctl then restores the thread's default.
  return prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(ns), 0, 0, 0) == 0;
}

}  // namespace zk::bench
