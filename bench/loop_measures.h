// The event-loop benchmark's measures, each on the window in the running
// event loop, with the figures each gives:
//  1. one whole update, with its transfers, waits and timer periods (what
//     its floor is made of), the time in the event handlers and the heap
//     allocations of its streaming;
//  2. the longest stall of the loop during a second update, beside the
//     longest Timer2 tick;
//  3. the CPU time of idle polling;
// and, off the window, the heap allocations of the core's streaming alone.
#pragma once

#include <chrono>

#include "loop_probes.h"
#include "timed_bus.h"
#include "window_bench.h"

namespace zk::bench {

struct FirstUpdate {
  bool succeeded = false;
  Ns elapsed{0};  // click to outcome
  long long transfers = 0;
  Ns inTransfers{0};
  long long waitsMs = 0;  // asked for
  Ns inWaits{0};
  long long timerPeriodsMs = 0;
  int timer2Ticks = 0;
  int timer3Ticks = 0;
  Ns inHandlers{0};    // of the outermost events, transfers and waits included
  long long heap = 0;  // allocations, click to outcome

  // The transfers times the latency, the waits asked for, the periods.
  Ns floor(std::chrono::microseconds latency) const;
  // The same with the transfers and waits as long as they took.
  Ns measuredFloor() const;
};

// What watches the streaming: its heap allocations, and Pr1 after every
// transfer.
struct StreamingProbes {
  StreamingHeap& heap;
  BarWatch& bar;
};

FirstUpdate measureFirstUpdate(BenchWindow& window, TimedBackend& backend,
                               const TransferClock& transfers, ProfiledApplication& app,
                               StreamingProbes probes);

struct SecondUpdate {
  bool succeeded = false;
  Ns longestStall{0};  // the largest gap between two runs of a 0-ms timer
  Ns longestTick{0};   // of Timer2
  Ns ticksTotal{0};
  int ticks = 0;
  Ns inClick{0};  // B1Click, the preparation
};

SecondUpdate measureStall(BenchWindow& window);

struct Idle {
  Ns wall{0};
  Ns cpu{0};  // user and system, all threads
  long long transfers = 0;
};

// With the device attached and no update, for `seconds`.
Idle measureIdle(double seconds, const TransferClock& transfers);

// Heap allocations a block of the core's streaming alone: the Timer2 ticks
// of one update driven directly, with no latency; negative if the update
// did not succeed.
double coreAllocationsPerBlock();

}  // namespace zk::bench
