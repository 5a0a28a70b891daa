// The update in the real Qt event loop: the program's window, timers and
// HID controller on the simulated bus, offscreen, with every feature-report
// transfer of the simulated device taking --latency-us inside the
// user-interface thread, as a real transfer blocks it. By default a
// transfer takes exactly that long (the thread busy-waits to its end), so
// that the floor below is the true one; with --sleep-latency it is the
// simulated device's own plain sleep, which oversleeps by the system's
// timer slack and wake-up latency. Measures:
//  1. one whole update, from the click on B1 to "Прошивка успешно",
//     against its floor: the transfers times the latency, plus the waits
//     the protocol asks for, plus the timer periods between the slices
//     (each Timer2 tick waits 1 ms, the Timer3 tick 2 ms);
//  2. the longest stall of the event loop during a second update: the
//     largest gap between two runs of a 0-ms probe timer, against the
//     longest Timer2 tick (one slice of 104 blocks);
//  3. the CPU time (user + system, all threads) of --idle-seconds of idle
//     polling with the device attached, and scaled to one minute; here the
//     transfers always sleep, as a blocked transfer costs no CPU time;
//  4. the heap allocations of the whole program during the first update:
//     a block of its streaming (from the first Timer2 tick to the hand-over
//     to Timer3, the event loop between the ticks included), split into
//     those of the blocks that repaint Pr1 (it repaints at once where its
//     painted bar changes) and all others, beside the core's alone,
//     streaming the same image on a window that draws nothing, and the
//     update's in all; beside them, what the least visible change costs
//     through Qt Widgets: a widget of Pr1's size over it, opaque, with a
//     paint event that draws nothing, repainted at once (the repaint
//     manager, the backing store and its flush alone).
// With --record FILE every transfer and notification also goes to a record
// of the session (hid/hid_record.h), as the program's --record writes it:
// its cost shows in the ratio to the floor.
// Prints the figures as a table. Not a test: it judges nothing.

#include <QCommandLineParser>
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_platform.h"
#include "heap_counter.h"
#include "hid/hid_recorder.h"
#include "loop_measures.h"
#include "platform/qt/qt_hid_stack.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/qt/sha256.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/device_map.h"
#include "quiet_core.h"
#include "update/firmware_image.h"
#include "window_bench.h"

namespace {

using zk::bench::kBlocks;
using zk::bench::ms;
using zk::bench::Ns;

struct Options {
  std::chrono::microseconds latency{0};
  bool sleepLatency = false;
  double idleSeconds = 0;
  long slackNs = 0;
  int tracedStacks = 0;
  bool record = false;
  QString recordPath;
};

Options parseOptions(const QCoreApplication& app) {
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption latencyOption(QStringLiteral("latency-us"),
                                         QStringLiteral("Duration of one transfer."),
                                         QStringLiteral("N"), QStringLiteral("1000"));
  const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                      QStringLiteral("Span of idle polling measured."),
                                      QStringLiteral("S"), QStringLiteral("60"));
  const QCommandLineOption slackOption(
      QStringLiteral("timer-slack-ns"),
      QStringLiteral("The thread's timer slack (Linux); 0 leaves the system's."),
      QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption sleepOption(
      QStringLiteral("sleep-latency"),
      QStringLiteral("Transfers take the simulated device's plain sleep."));
  const QCommandLineOption recordOption(
      QStringLiteral("record"), QStringLiteral("Records the session into FILE, as --record does."),
      QStringLiteral("FILE"));
  const QCommandLineOption traceOption(
      QStringLiteral("trace-heap"),
      QStringLiteral("Prints the N most frequent call stacks of the streaming's allocations."),
      QStringLiteral("N"), QStringLiteral("0"));
  parser.addOptions(
      {latencyOption, idleOption, slackOption, sleepOption, recordOption, traceOption});
  parser.process(app);
  return {
      .latency = std::chrono::microseconds(parser.value(latencyOption).toLongLong()),
      .sleepLatency = parser.isSet(sleepOption),
      .idleSeconds = parser.value(idleOption).toDouble(),
      .slackNs = parser.value(slackOption).toLong(),
      .tracedStacks = parser.value(traceOption).toInt(),
      .record = parser.isSet(recordOption),
      .recordPath = parser.value(recordOption),
  };
}

// Every transfer and notification into a record of the session, as the
// program's --record writes it: between the controller and the timed
// transfers, so that its cost is not a transfer's.
struct Recording {
  std::unique_ptr<zk::record::Recorder> recorder;
  std::unique_ptr<zk::HidBackend> backend;
  QTimer flushTimer;
};

bool startRecording(const QString& path, zk::HidBackend& inner, Recording& recording) {
  std::string error;
  recording.recorder =
      zk::record::Recorder::create(path.toStdString(),
                                   {.program = "bench_update_loop",
                                    .version = "bench",
                                    .imageSha256 = zk::sha256Hex(zk::FirmwareImage()),
                                    .system = "bench",
                                    .backend = "sim"},
                                   zk::kSerialAnswerMask, error);
  if (!recording.recorder) {
    std::fprintf(stderr, "--record: %s\n", error.c_str());
    return false;
  }
  recording.backend = recording.recorder->wrap(inner);
  QObject::connect(&recording.flushTimer, &QTimer::timeout,
                   [&recording] { recording.recorder->flush(); });
  recording.flushTimer.start(250);
  return true;
}

void printTimes(const Options& options, const zk::bench::FirstUpdate& first,
                const zk::bench::SecondUpdate& second, const zk::bench::Idle& idle) {
  const long long latencyUs = options.latency.count();
  std::printf("transfer latency: %lld us, %s, in the user-interface thread\n", latencyUs,
              options.sleepLatency ? "the simulated device's plain sleep" : "exact (busy-wait)");
  std::printf("| figure | value |\n|---|---|\n");
  std::printf("| update in the event loop (click to \"Прошивка успешно\") | %.1f ms |\n",
              ms(first.elapsed));
  std::printf(
      "| its floor: %lld transfers x %lld us + %lld ms waits + %lld ms timer periods "
      "(%d Timer2 ticks x %d ms, %d Timer3 x %d ms) | %.1f ms |\n",
      first.transfers, latencyUs, first.waitsMs, first.timerPeriodsMs, first.timer2Ticks,
      zk::TMForm::kTimer2IntervalMs, first.timer3Ticks, zk::TMForm::kTimer3IntervalMs,
      ms(first.floor(options.latency)));
  std::printf("| ratio update / floor | %.4f |\n",
              ms(first.elapsed) / ms(first.floor(options.latency)));
  std::printf("| measured inside transfers (mean per transfer) | %.1f ms (%.1f us) |\n",
              ms(first.inTransfers),
              first.transfers
                  ? ms(first.inTransfers) * 1000.0 / static_cast<double>(first.transfers)
                  : 0.0);
  std::printf("| measured inside the protocol's waits | %.1f ms |\n", ms(first.inWaits));
  std::printf(
      "| ratio update / measured floor (measured transfers and waits + timer periods) | %.4f |\n",
      ms(first.elapsed) / ms(first.measuredFloor()));
  std::printf("| host work in the handlers, besides transfers and waits | %.1f ms |\n",
              ms(first.inHandlers - first.inTransfers - first.inWaits));
  std::printf("| event loop between the handlers (timer periods, painting) | %.1f ms |\n",
              ms(first.elapsed - first.inHandlers));
  std::printf("| longest stall of the event loop (second update) | %.1f ms |\n",
              ms(second.longestStall));
  std::printf(
      "| longest Timer2 tick, one slice of 104 blocks (mean of %d ticks) | %.1f ms (%.1f ms) |\n",
      second.ticks, ms(second.longestTick),
      second.ticks ? ms(second.ticksTotal) / second.ticks : 0.0);
  std::printf("| stall beyond the longest slice | %.2f ms |\n",
              ms(second.longestStall - second.longestTick));
  std::printf("| B1Click (preparation, inside the click) | %.1f ms |\n", ms(second.inClick));
  if (options.idleSeconds > 0) {
    std::printf("| idle polling: CPU time over %.1f s wall (%lld transfers) | %.1f ms |\n",
                ms(idle.wall) / 1000.0, idle.transfers, ms(idle.cpu));
    std::printf("| idle polling: CPU time per minute (%s) | %.1f ms (%.3f %% of one core) |\n",
                options.idleSeconds >= 60 ? "measured" : "scaled",
                ms(idle.cpu) * 60000.0 / ms(idle.wall), 100.0 * ms(idle.cpu) / ms(idle.wall));
  }
}

// A count of allocations, a block of the streaming.
double perBlock(long long allocations) { return static_cast<double>(allocations) / kBlocks; }

void printHeap(const zk::bench::FirstUpdate& first, const zk::bench::StreamingHeap& streaming,
               const zk::bench::BarWatch& bar, double leastRepaint, double coreAllocations) {
  if (!zk::bench::heapAllocationsCounted()) {
    std::printf("| heap allocations a block | not counted in this build |\n");
    return;
  }
  std::printf(
      "| heap allocations a block of the streaming, whole program (%lld in %lld blocks) "
      "| %.3f |\n",
      streaming.allocations, kBlocks, perBlock(streaming.allocations));
  std::printf("| of them made painting (the bar as it grows, the other controls) | %.3f (%lld) |\n",
              perBlock(streaming.inPainting), streaming.inPainting);
  const long long outsidePainting = streaming.allocations - streaming.inPainting;
  std::printf("| of them made outside painting | %.3f (%lld) |\n", perBlock(outsidePainting),
              outsidePainting);
  std::printf(
      "| of them in the blocks that repaint Pr1 (%lld: the value handed on, the repaint) "
      "| %.3f (%lld) |\n",
      bar.repaintingSpans, perBlock(bar.inRepaintingSpans), bar.inRepaintingSpans);
  const long long elsewhere = streaming.allocations - bar.inRepaintingSpans;
  std::printf(
      "| of them elsewhere: the other blocks, the event loop between the ticks | %.3f (%lld) |\n",
      perBlock(elsewhere), elsewhere);
  std::printf("| Pr1 during the streaming: repaints, changes of its filled length | %lld, %lld |\n",
              bar.repaints, bar.visibleChanges);
  std::printf("| heap allocations a repaint of Pr1 (all painting over its repaints) | %.1f |\n",
              bar.repaints ? static_cast<double>(streaming.inPainting) / bar.repaints : 0.0);
  std::printf(
      "| heap allocations of the least repaint through Qt Widgets (an opaque widget of "
      "Pr1's size, nothing drawn) | %.1f |\n",
      leastRepaint);
  std::printf(
      "| so the least a block of the streaming can cost with Pr1's %lld repaints | %.3f |\n",
      bar.repaints, leastRepaint * static_cast<double>(bar.repaints) / kBlocks);
  std::printf("| heap allocations a block of the streaming, the core alone | %.3f |\n",
              coreAllocations);
  std::printf("| heap allocations of the whole update (click to \"Прошивка успешно\") | %lld |\n",
              first.heap);
}

}  // namespace

int main(int argc, char** argv) {
  zk::bench::prepareQtPlatform();
  zk::bench::ProfiledApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  zk::bench::startCountingHeap();
  const Options options = parseOptions(app);
  if (options.slackNs > 0) zk::bench::setTimerSlack(options.slackNs);

  zk::sim::SimBus bus;
  bus.device().recording = false;
  zk::bench::TransferClock transfers;
  auto useSleepLatency = [&](bool sleep) {
    bus.device().latency = sleep ? options.latency : std::chrono::microseconds(0);
    transfers.exact = sleep ? Ns(0) : std::chrono::duration_cast<Ns>(options.latency);
  };
  useSleepLatency(options.sleepLatency);
  zk::bench::TimedBackend backend(bus, transfers);
  Recording recording;
  if (options.record && !startRecording(options.recordPath, backend, recording)) return 2;
  zk::HidBackend& controllerBackend = recording.backend ? *recording.backend : backend;

  // The one HID stack, on the timed back end, scanning on every plug and
  // unplug of the bus.
  zk::bench::BenchWindow window(
      [&](zk::HidNotifications& events, QObject* context, zk::record::Recorder*) {
        return std::make_unique<zk::QtHidStack>(controllerBackend, zk::simBusHotPlug(bus), events,
                                                context, nullptr);
      });
  bus.plug(zk::sim::SimBus::kDevice);
  const auto armed = [&](const char* when) {
    if (window.runUntilArmed(std::chrono::seconds(30))) return true;
    std::fprintf(stderr, "the device was not armed %s\n", when);
    return false;
  };
  if (!armed("for an update")) return 1;

  zk::bench::StreamingHeap streamingHeap(window.Timer2, window.Timer3, app.paintAllocations);
  zk::bench::BarWatch barWatch(window.Pr1, streamingHeap);
  streamingHeap.trace = options.tracedStacks > 0 && zk::bench::heapTracesKept();
  const zk::bench::FirstUpdate first =
      zk::bench::measureFirstUpdate(window, backend, transfers, app, {streamingHeap, barWatch});
  if (!armed("for the second update")) return 1;
  const zk::bench::SecondUpdate second = zk::bench::measureStall(window);
  if (!armed("after the second update")) return 1;
  useSleepLatency(true);
  const zk::bench::Idle idle = zk::bench::measureIdle(options.idleSeconds, transfers);

  bus.onChange = nullptr;
  const double coreAllocations = zk::bench::coreAllocationsPerBlock();
  const double leastRepaint =
      zk::bench::leastRepaintAllocations(*window.Pr1->parentWidget(), window.Pr1->geometry());
  printTimes(options, first, second, idle);
  printHeap(first, streamingHeap, barWatch, leastRepaint, coreAllocations);
  std::printf("| boxes shown | %d |\n", window.boxesShown);
  if (streamingHeap.trace) zk::bench::printHeapTraces(stderr, options.tracedStacks);
  if (!first.succeeded || !second.succeeded || window.boxesShown != 0 || coreAllocations < 0) {
    std::fprintf(stderr, "an update did not succeed\n");
    return 1;
  }
  return 0;
}
