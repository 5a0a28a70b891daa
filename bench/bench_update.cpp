// Host cost of one whole firmware update against the simulated device with
// no latency: the core driven directly (B1Click, the Timer2 ticks until the
// hand-over, the Timer3 completion) on a window that only keeps its timers,
// with no waits. Reports heap allocations per block of the streaming.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "quiet_core.h"

namespace {

using zk::bench::kBlocks;

void BM_WholeUpdate(benchmark::State& state) {
  zk::bench::QuietCore core;
  long long updates = 0;
  zk::bench::UpdateCounts allocations;
  for (auto _ : state) {
    const zk::bench::UpdateCounts counts =
        core.update([] { return zk::bench::g_allocations.load(); });
    allocations.streaming += counts.streaming;
    allocations.update += counts.update;
    ++updates;
  }
  if (!core.succeeded(updates)) {
    state.SkipWithError("an update did not succeed");
    return;
  }
  const double blocks = static_cast<double>(updates * kBlocks);
  state.counters["allocs_per_block"] = static_cast<double>(allocations.streaming) / blocks;
  state.counters["allocs_per_update"] =
      static_cast<double>(allocations.update) / static_cast<double>(updates);
  state.counters["ns_per_block"] =
      benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(updates * kBlocks);
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
