// Host cost of the protocol against the simulated device with no latency.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "protocol/protocol.h"
#include "quiet_device.h"

namespace {

class NullLog final : public zk::EventLog {
 public:
  void appendLog(const std::string&) override {}
};

// One verified firmware block, as the streaming sends it: header, 16 data
// bytes, block flag, Exchange(68, Echo::Check) and the checksum compare.
void BM_VerifiedBlockExchange(benchmark::State& state) {
  zk::bench::QuietDevice device;
  NullLog log;
  zk::bench::NoBox box;
  zk::bench::NoWait wait;
  zk::Protocol protocol(device.hid, log, box, wait);
  zk::Report& out = protocol.OutReport();

  std::uint32_t address = 0x6000;
  long long blocks = 0;
  const long long before = zk::bench::g_allocations.load();
  for (auto _ : state) {
    zk::H1(out) = static_cast<std::uint8_t>(address >> 16);
    zk::H2(out) = static_cast<std::uint8_t>(address >> 8);
    zk::H3(out) = static_cast<std::uint8_t>(address);
    zk::H4(out) = 0x1C;
    for (std::size_t i = 0; i < 16; ++i) zk::D(out, i) = static_cast<std::uint8_t>(address + i);
    out[zk::out::kBlockFlag] = 0x22;
    benchmark::DoNotOptimize(protocol.Exchange(68, zk::Echo::Check));
    benchmark::DoNotOptimize(zk::R(protocol.InReport(), 1));
    address = address + 16 >= 0x20000 ? 0x6000 : address + 16;
    ++blocks;
  }
  const long long allocations = zk::bench::g_allocations.load() - before;
  state.counters["allocs_per_block"] =
      blocks ? static_cast<double>(allocations) / static_cast<double>(blocks) : 0.0;
  state.SetItemsProcessed(blocks);
}
BENCHMARK(BM_VerifiedBlockExchange);

}  // namespace

BENCHMARK_MAIN();
