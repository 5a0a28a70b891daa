// What the event-loop benchmark needs of the system, one file a platform:
// the process's CPU time and the thread's timer slack.
#pragma once

#include <chrono>

namespace zk::bench {

// The CPU time (user + system, all threads) this process has used so far.
std::chrono::nanoseconds processCpuTime();

// Sets this thread's timer slack where the system has one (Linux); false
// where it has none.
bool setTimerSlack(long ns);

}  // namespace zk::bench
