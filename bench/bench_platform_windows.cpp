#include <windows.h>

#include "bench/bench_platform.h"

namespace zk::bench {

std::chrono::nanoseconds processCpuTime() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  auto of = [](const FILETIME& t) {  // in units of 100 ns
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return std::chrono::nanoseconds((of(kernel) + of(user)) * 100);
}

bool setTimerSlack(long) { return false; }  // Windows has no timer slack

}  // namespace zk::bench
