// The command line's update of every device wine_hid_host serves, under
// wine through wine's HID stack: waits until the command line lists the
// devices asked for (winebus finds them in its own time), then times one
// `update --all --json` from its start to its exit and prints it. Run by
// scripts/bench-cli-wine.sh with 1 and with 4 devices.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "wine_cli_runner.h"

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::atoi(argv[1]) : 1;
  for (int i = 0;; ++i) {
    const zk::test::CliRun listed = zk::test::cli({"list"});
    if (listed.status == 0 && static_cast<int>(zk::test::lines(listed.out).size()) == devices) {
      break;
    }
    if (i == 300) {
      std::fprintf(stderr, "bench_wine_cli_devices: %d devices were not listed\n", devices);
      return 1;
    }
    Sleep(100);
  }
  const auto start = std::chrono::steady_clock::now();
  const zk::test::CliRun run = zk::test::cli({"update", "--all", "--json"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) {
    std::fprintf(stderr, "bench_wine_cli_devices: the update failed:\n%s", run.err.c_str());
    return 1;
  }
  std::printf("%.2f\n", seconds);
  return 0;
}
