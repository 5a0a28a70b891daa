// Host cost of one whole firmware update against the simulated device with
// no latency: the core driven directly (B1Click, the Timer2 ticks until the
// hand-over, the Timer3 completion) on a window that only keeps its timers,
// with no waits. Reports heap allocations per block of the streaming.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alloc_counter.h"
#include "device_model/sim_device.h"
#include "monitor/window_surface.h"
#include "platform/sim_bus/sim_hid_device.h"
#include "protocol/services.h"
#include "quiet_core.h"
#include "update/firmware_image.h"
#include "update/updater_core.h"

namespace {

using zk::bench::kBlocks;
using zk::bench::NoBox;
using zk::bench::NoWait;
using zk::bench::QuietWindow;

void BM_WholeUpdate(benchmark::State& state) {
  zk::sim::SimDevice device;
  device.recording = false;
  zk::sim::SimHidDevice hid(device);
  QuietWindow window;
  NoBox box;
  NoWait wait;
  zk::UpdaterCore core(window, box, wait, zk::BuildFirmware());
  core.state().CurrentDevice = &hid;

  long long updates = 0;
  long long streamingAllocations = 0;
  long long updateAllocations = 0;
  for (auto _ : state) {
    const long long start = zk::bench::g_allocations.load();
    core.B1Click();
    const long long streaming = zk::bench::g_allocations.load();
    while (window.timerEnabled(zk::TimerId::Timer2)) core.Timer2Timer();
    streamingAllocations += zk::bench::g_allocations.load() - streaming;
    if (window.timerEnabled(zk::TimerId::Timer3)) core.Timer3Timer();
    updateAllocations += zk::bench::g_allocations.load() - start;
    ++updates;
  }
  if (window.successes != updates || box.shown != 0) {
    state.SkipWithError("an update did not succeed");
    return;
  }
  const double blocks = static_cast<double>(updates * kBlocks);
  state.counters["allocs_per_block"] = static_cast<double>(streamingAllocations) / blocks;
  state.counters["allocs_per_update"] =
      static_cast<double>(updateAllocations) / static_cast<double>(updates);
  state.counters["ns_per_block"] =
      benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(updates * kBlocks);
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
