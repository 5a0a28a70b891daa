/*
 * Takes readings of running counters before and after a stretch of work and reports the
 * differences. Two measures send a whole update through BenchWindow::runUpdate, one with probes on
 * the transfers and the streaming, the other with a zero-interval timer beside it. The idle
 * measure spins a plain loop for a set time, and the last one drives the core with no loop at all.
 * The calls block the calling thread until their stretch is over.
 */
#include "loop_measures.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "bench/bench_platform.h"
#include "heap_counter.h"
#include "quiet_core.h"

namespace zk::bench {

// With 100 transfers at 250 us, 40 ms of waits and 10 ms of timer periods this gives 25 + 50 = 75
// ms.
Ns FirstUpdate::floor(std::chrono::microseconds latency) const {
  return transfers * std::chrono::duration_cast<Ns>(latency) +
         std::chrono::milliseconds(waitsMs + timerPeriodsMs);
}

Ns FirstUpdate::measuredFloor() const {
  return inTransfers + inWaits + std::chrono::milliseconds(timerPeriodsMs);
}

FirstUpdate measureFirstUpdate(BenchWindow& window, TimedBackend& backend,
                               const TransferClock& transfers, ProfiledApplication& app,
                               StreamingProbes probes) {
  const TransferClock transfersBefore = transfers;
  const long long waitsBefore = window.wait.askedMs;
  const Ns inWaitsBefore = window.wait.inside;
  backend.onTransfer = [&bar = probes.bar] { bar.sample(); };
  // Captures the BarWatch itself, not the parameter `probes`: onEdge stays set after the return,
  // so the BarWatch must live as long as the heap probe can call it.
  probes.heap.onEdge = [&bar = probes.bar](long long heap, bool start) { bar.edge(heap, start); };
  probes.heap.arm();
  app.profiling = true;
  // Read after the hooks are stored, so that storing them is not counted.
  const long long heapBefore = heapAllocations();
  FirstUpdate update;
  update.succeeded = window.runUpdate();
  backend.onTransfer = nullptr;
  update.heap = heapAllocations() - heapBefore;
  app.profiling = false;
  // app.spent is not reset here, so the sum is this update's alone only if nothing was profiled
  // before.
  for (const Ns spent : app.spent) update.inHandlers += spent;
  update.elapsed = window.elapsed();
  update.transfers = transfers.count - transfersBefore.count;
  update.inTransfers = transfers.inside - transfersBefore.inside;
  update.waitsMs = window.wait.askedMs - waitsBefore;
  update.inWaits = window.wait.inside - inWaitsBefore;
  update.timerPeriodsMs = window.timerPeriodsMs();
  update.timer2Ticks = window.timer2Ticks();
  update.timer3Ticks = window.timer3Ticks();
  return update;
}

SecondUpdate measureStall(BenchWindow& window) {
  TickClock slices(window.Timer2);
  QTimer probe;
  probe.setInterval(0);
  Clock::time_point lastProbe;
  SecondUpdate update;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    update.longestStall = std::max(update.longestStall, Ns(now - lastProbe));
    lastProbe = now;
  });
  update.succeeded = window.runUpdate([&] {
    slices.running = true;
    // Set just before the click, which runs in the same handler, so the first gap takes in the
    // whole click.
    lastProbe = Clock::now();
    probe.start();
  });
  probe.stop();
  slices.running = false;
  update.longestTick = slices.longest;
  update.ticksTotal = slices.total;
  update.ticks = slices.ticks;
  update.inClick = window.inClick();
  return update;
}

Idle measureIdle(double seconds, const TransferClock& transfers) {
  const long long transfersBefore = transfers.count;
  const Ns cpuBefore = processCpuTime();
  const auto start = Clock::now();
  QEventLoop loop;
  // Multiplied before the cast, so 0.5 s becomes 500 ms and not 0.
  QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), &loop,
                     &QEventLoop::quit);
  loop.exec();
  return {.wall = Clock::now() - start,
          .cpu = processCpuTime() - cpuBefore,
          .transfers = transfers.count - transfersBefore};
}

double coreAllocationsPerBlock() {
  QuietCore core;
  const UpdateCounts counts = core.update([] { return heapAllocations(); });
  if (!core.succeeded(1)) return -1;
  return static_cast<double>(counts.streaming) / kBlocks;
}

}  // namespace zk::bench
