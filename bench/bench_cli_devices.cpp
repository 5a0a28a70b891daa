// The command line's update of several devices at once against one: N
// hidraw nodes served through FUSE by this process, each with a simulated
// device whose every feature transfer takes exactly the latency given (a
// sleep, then a spin to the microsecond), and the command line's test
// build (tests/cli/cli_under_test.cpp) run as a process over them with
// `update --all --json`. Prints the wall time of 1 and of N devices, each
// the best of --runs, and their ratio.
//
// --serve=N mounts N such nodes, prints the ZK_CLI_TEST_NODES line for
// the test build and serves them until its standard input ends (a bench
// to run the command line on by hand, as for the progress lines'
// screenshot).
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_model/sim_device.h"
#include "fuse_hidraw_node.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Served {
  zk::sim::SimDevice device;
  std::unique_ptr<zk::test::FuseHidrawNode> node;
};

void exactly(std::chrono::microseconds latency) {
  const auto until = Clock::now() + latency;
  if (latency > std::chrono::microseconds(200)) {
    std::this_thread::sleep_for(latency - std::chrono::microseconds(200));
  }
  while (Clock::now() < until) {
  }
}

std::vector<std::unique_ptr<Served>> serve(int count, std::chrono::microseconds latency) {
  std::vector<std::unique_ptr<Served>> served;
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<Served>();
    s->device.recording = false;
    s->device.setVersion("H1.05");
    for (std::size_t b = 0; b < s->device.serial.size(); ++b) {
      s->device.serial[b] = static_cast<std::uint8_t>(0x10 * (i + 1) + b);
    }
    s->device.beforeTransfer = [latency](zk::sim::TransferKind, std::uint8_t) { exactly(latency); };
    std::string whyNot;
    s->node = zk::test::FuseHidrawNode::mount(s->device, {}, whyNot);
    if (!s->node) {
      std::fprintf(stderr, "bench_cli_devices: %s\n", whyNot.c_str());
      std::exit(1);
    }
    served.push_back(std::move(s));
  }
  return served;
}

std::string folders(const std::vector<std::unique_ptr<Served>>& served) {
  std::string list;
  for (const auto& s : served) {
    list +=
        (list.empty() ? "" : ":") + std::filesystem::path(s->node->path()).parent_path().string();
  }
  return list;
}

// Seconds for `update --all`; negative when it failed.
double updateAll(const std::string& program, const std::string& nodes, const std::string& runtime) {
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("ZK_CLI_TEST_NODES", nodes.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execl(program.c_str(), program.c_str(), "update", "--all", "--json", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int devices = 4;
  int runs = 3;
  int serveCount = 0;
  long latencyUs = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--devices=", 0) == 0) devices = std::atoi(arg.c_str() + 10);
    if (arg.rfind("--runs=", 0) == 0) runs = std::atoi(arg.c_str() + 7);
    if (arg.rfind("--latency-us=", 0) == 0) latencyUs = std::atol(arg.c_str() + 13);
    if (arg.rfind("--serve=", 0) == 0) serveCount = std::atoi(arg.c_str() + 8);
  }
  const std::chrono::microseconds latency(latencyUs);

  // Served for other processes: in the shared mount namespace, unmounted
  // when its input ends.
  if (serveCount > 0) {
    const auto served = serve(serveCount, latency);
    std::printf("ZK_CLI_TEST_NODES=%s\n", folders(served).c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }

  // The mounts go with this process, whatever ends it.
  if (::unshare(CLONE_NEWNS) == 0) ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  char pattern[] = "/tmp/zk-bench-cli-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string runtime = pattern;
  std::vector<double> best;
  for (const int count : {1, devices}) {
    double fastest = 1e9;
    for (int run = 0; run < runs; ++run) {
      const auto served = serve(count, latency);
      const double seconds = updateAll(ZK_CLI_UNDER_TEST, folders(served), runtime);
      if (seconds < 0) {
        std::fprintf(stderr, "bench_cli_devices: the update of %d devices failed\n", count);
        return 1;
      }
      fastest = std::min(fastest, seconds);
    }
    best.push_back(fastest);
    std::printf("| %d device%s, %ld us a transfer | %.2f s |\n", count, count == 1 ? "" : "s",
                latencyUs, fastest);
  }
  std::printf("| ratio %d devices / 1 | %.3f |\n", devices, best[1] / best[0]);
  std::filesystem::remove_all(runtime);
  return 0;
}
