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

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_platform.h"
#include "heap_counter.h"
#include "hid/hid_backend.h"
#include "hid/hid_record.h"
#include "loop_probes.h"
#include "platform/fine_timer.h"
#include "platform/qt/qt_hid.h"
#include "platform/qt/qt_hid_stack.h"
#include "platform/qt/qt_sim_hid.h"
#include "platform/qt/sha256.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/services.h"
#include "quiet_core.h"
#include "timed_bus.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"
#include "update/firmware_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ns = std::chrono::nanoseconds;

double ms(Ns span) { return std::chrono::duration<double, std::milli>(span).count(); }

using zk::bench::BarWatch;
using zk::bench::leastRepaintAllocations;
using zk::bench::ProfiledApplication;
using zk::bench::StreamingHeap;
using zk::bench::TickClock;
using zk::bench::TimedBackend;
using zk::bench::TransferClock;

// The protocol's waits, real sleeps, with what was asked and what it took.
class CountingWait final : public zk::BlockingWait {
 public:
  void waitMs(int milliseconds) override {
    const auto start = Clock::now();
    sleep_.waitMs(milliseconds);
    inside += Clock::now() - start;
    askedMs += milliseconds;
  }
  long long askedMs = 0;
  Ns inside{0};

 private:
  zk::SleepWait sleep_;
};

Ns cpuTime() { return zk::bench::processCpuTime(); }

using zk::bench::kBlocks;

// Heap allocations a block of the core's streaming alone: the Timer2 ticks
// of one update driven directly, with no latency; negative if the update
// did not succeed.
double coreAllocationsPerBlock() {
  zk::bench::QuietCore core;
  const zk::bench::UpdateCounts counts = core.update([] { return zk::bench::heapAllocations(); });
  if (!core.succeeded(1)) return -1;
  return static_cast<double>(counts.streaming) / kBlocks;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  ProfiledApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  zk::bench::startCountingHeap();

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
  parser.addOption(latencyOption);
  parser.addOption(idleOption);
  parser.addOption(slackOption);
  parser.addOption(sleepOption);
  const QCommandLineOption recordOption(
      QStringLiteral("record"), QStringLiteral("Records the session into FILE, as --record does."),
      QStringLiteral("FILE"));
  parser.addOption(recordOption);
  const QCommandLineOption traceOption(
      QStringLiteral("trace-heap"),
      QStringLiteral("Prints the N most frequent call stacks of the streaming's allocations."),
      QStringLiteral("N"), QStringLiteral("0"));
  parser.addOption(traceOption);
  parser.process(app);
  const bool sleepLatency = parser.isSet(sleepOption);
  const auto latency = std::chrono::microseconds(parser.value(latencyOption).toLongLong());
  const double idleSeconds = parser.value(idleOption).toDouble();
  const long slackNs = parser.value(slackOption).toLong();
  if (slackNs > 0) zk::bench::setTimerSlack(slackNs);

  zk::sim::SimBus bus;
  bus.device().recording = false;
  TransferClock transfers;
  auto useSleepLatency = [&](bool sleep) {
    bus.device().latency = sleep ? latency : std::chrono::microseconds(0);
    transfers.exact = sleep ? Ns(0) : std::chrono::duration_cast<Ns>(latency);
  };
  useSleepLatency(sleepLatency);
  TimedBackend backend(bus, transfers);
  // Between the controller and the timed transfers: its cost is not a
  // transfer's.
  std::unique_ptr<zk::record::Recorder> recorder;
  std::unique_ptr<zk::HidBackend> recorded;
  if (parser.isSet(recordOption)) {
    std::string error;
    recorder = zk::record::Recorder::create(parser.value(recordOption).toStdString(),
                                            {.program = "bench_update_loop",
                                             .version = "bench",
                                             .imageSha256 = zk::sha256Hex(zk::FirmwareImage()),
                                             .system = "bench",
                                             .backend = "sim"},
                                            error);
    if (!recorder) {
      std::fprintf(stderr, "--record: %s\n", error.c_str());
      return 2;
    }
    recorded = recorder->wrap(backend);
  }
  zk::HidBackend& controllerBackend = recorded ? *recorded : static_cast<zk::HidBackend&>(backend);
  QTimer flushTimer;
  if (recorder) {
    QObject::connect(&flushTimer, &QTimer::timeout, [&] { recorder->flushIfDue(); });
    flushTimer.start(250);
  }
  CountingWait wait;
  zk::MessageBoxes boxes;
  int boxesShown = 0;
  zk::MessageBoxes::setAnswerer([&](QMessageBox& box) {
    ++boxesShown;
    box.button(QMessageBox::Ok)->click();
  });

  zk::TMForm form({
      .box = boxes,
      .wait = wait,
      .parts = {
          // The one HID stack, on the timed back end, scanning on
          // every plug and unplug of the bus.
          .makeHidStack = [&](zk::HidNotifications& events, QObject* context,
                              zk::record::Recorder*) -> std::unique_ptr<zk::HidDeviceController> {
            return std::make_unique<zk::QtHidStack>(controllerBackend, zk::simBusHotPlug(bus),
                                                    events, context, nullptr);
          },
          .firmware = zk::BuildFirmware(),
          .timerResolution = zk::systemTimerResolution(),
          .endQelvar = [] {},
      },
  });
  form.show();

  auto* B1 = form.findChild<QPushButton*>(QStringLiteral("B1"));
  auto* LB = form.findChild<QListWidget*>(QStringLiteral("LB"));
  auto* Pr1 = form.findChild<QProgressBar*>(QStringLiteral("Pr1"));
  auto* Timer2 = form.findChild<zk::FineTimer*>(QStringLiteral("Timer2"));
  auto* Timer3 = form.findChild<zk::FineTimer*>(QStringLiteral("Timer3"));

  // Runs the loop until `done`; false after `limit`.
  auto runUntil = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > std::chrono::milliseconds(limit).count()) return false;
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
  };

  // The end of an update: its last log line, seen as it is appended.
  Clock::time_point ended;
  QEventLoop* updateLoop = nullptr;
  bool succeeded = false;
  QObject::connect(LB->model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int, int last) {
                     const QString line = LB->item(last)->text();
                     const bool success = line == QString::fromUtf8("Прошивка успешно");
                     if (!success && line != QString::fromUtf8("Сбой прошивки")) return;
                     ended = Clock::now();
                     succeeded = success;
                     if (updateLoop) updateLoop->quit();
                   });
  int timer2Ticks = 0;
  int timer3Ticks = 0;
  QObject::connect(Timer2, &zk::FineTimer::timeout, [&] { ++timer2Ticks; });
  QObject::connect(Timer3, &zk::FineTimer::timeout, [&] { ++timer3Ticks; });

  bus.plug(zk::sim::SimBus::kDevice);
  if (!runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the device was not armed for an update\n");
    return 1;
  }

  auto runUpdate = [&](const std::function<void()>& click) {
    QEventLoop loop;
    updateLoop = &loop;
    succeeded = false;
    QTimer::singleShot(0, &form, click);
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
    loop.exec();
    updateLoop = nullptr;
    return succeeded;
  };

  // ---- 1. One whole update against its floor.
  const TransferClock transfersBefore = transfers;
  const long long waitsBefore = wait.askedMs;
  const Ns waitInsideBefore = wait.inside;
  timer2Ticks = timer3Ticks = 0;
  Clock::time_point started;
  StreamingHeap streamingHeap(Timer2, Timer3, app.paintAllocations);
  BarWatch barWatch(Pr1, streamingHeap);
  backend.onTransfer = [&] { barWatch.sample(); };
  streamingHeap.onEdge = [&](long long heap, bool start) { barWatch.edge(heap, start); };
  const int tracedStacks = parser.value(traceOption).toInt();
  streamingHeap.trace = tracedStacks > 0 && zk::bench::heapTracesKept();
  streamingHeap.arm();
  app.profiling = true;
  const long long heapBefore = zk::bench::heapAllocations();
  const bool first = runUpdate([&] {
    started = Clock::now();
    B1->click();
  });
  backend.onTransfer = nullptr;
  const Ns elapsed = ended - started;
  const long long heapInUpdate = zk::bench::heapAllocations() - heapBefore;
  app.profiling = false;
  Ns inHandlers{0};
  for (const Ns spent : app.spent) inHandlers += spent;
  const long long transferCount = transfers.count - transfersBefore.count;
  const Ns transferInside = transfers.inside - transfersBefore.inside;
  const long long waitsMs = wait.askedMs - waitsBefore;
  const Ns waitInside = wait.inside - waitInsideBefore;
  const long long timerPeriodsMs =
      timer2Ticks * zk::TMForm::kTimer2IntervalMs + timer3Ticks * zk::TMForm::kTimer3IntervalMs;
  const Ns floor = transferCount * std::chrono::duration_cast<Ns>(latency) +
                   std::chrono::milliseconds(waitsMs + timerPeriodsMs);
  const int ticks2 = timer2Ticks;
  const int ticks3 = timer3Ticks;

  // ---- 2. The longest stall of the loop during a second update.
  if (!runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the device was not armed for the second update\n");
    return 1;
  }
  TickClock slices(Timer2);
  QTimer probe;
  probe.setInterval(0);
  Clock::time_point lastProbe;
  Ns longestStall{0};
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    longestStall = std::max(longestStall, Ns(now - lastProbe));
    lastProbe = now;
  });
  Ns b1Click{0};
  const bool second = runUpdate([&] {
    slices.running = true;
    lastProbe = Clock::now();
    probe.start();
    const auto start = Clock::now();
    B1->click();
    b1Click = Clock::now() - start;
  });
  probe.stop();
  slices.running = false;

  // ---- 3. CPU time of idle polling.
  if (!runUntil([&] { return B1->isEnabled(); }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "the device was not armed after the second update\n");
    return 1;
  }
  useSleepLatency(true);
  const long long idleTransfersBefore = transfers.count;
  const Ns cpuBefore = cpuTime();
  const auto idleStart = Clock::now();
  {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(idleSeconds * 1000)), &loop,
                       &QEventLoop::quit);
    loop.exec();
  }
  const Ns idleWall = Clock::now() - idleStart;
  const Ns idleCpu = cpuTime() - cpuBefore;
  const long long idleTransfers = transfers.count - idleTransfersBefore;

  bus.onChange = nullptr;
  const double coreAllocations = coreAllocationsPerBlock();
  const double leastRepaint = leastRepaintAllocations(*Pr1->parentWidget(), Pr1->geometry());

  const Ns measuredFloor = transferInside + waitInside + std::chrono::milliseconds(timerPeriodsMs);
  std::printf("transfer latency: %lld us, %s, in the user-interface thread\n",
              static_cast<long long>(latency.count()),
              sleepLatency ? "the simulated device's plain sleep" : "exact (busy-wait)");
  std::printf("| figure | value |\n|---|---|\n");
  std::printf("| update in the event loop (click to \"Прошивка успешно\") | %.1f ms |\n",
              ms(elapsed));
  std::printf(
      "| its floor: %lld transfers x %lld us + %lld ms waits + %lld ms timer periods "
      "(%d Timer2 ticks x %d ms, %d Timer3 x %d ms) | %.1f ms |\n",
      transferCount, static_cast<long long>(latency.count()), waitsMs, timerPeriodsMs, ticks2,
      zk::TMForm::kTimer2IntervalMs, ticks3, zk::TMForm::kTimer3IntervalMs, ms(floor));
  std::printf("| ratio update / floor | %.4f |\n", ms(elapsed) / ms(floor));
  std::printf(
      "| measured inside transfers (mean per transfer) | %.1f ms (%.1f us) |\n", ms(transferInside),
      transferCount ? ms(transferInside) * 1000.0 / static_cast<double>(transferCount) : 0.0);
  std::printf("| measured inside the protocol's waits | %.1f ms |\n", ms(waitInside));
  std::printf(
      "| ratio update / measured floor (measured transfers and waits + timer periods) | %.4f |\n",
      ms(elapsed) / ms(measuredFloor));
  std::printf("| host work in the handlers, besides transfers and waits | %.1f ms |\n",
              ms(inHandlers - transferInside - waitInside));
  std::printf("| event loop between the handlers (timer periods, painting) | %.1f ms |\n",
              ms(elapsed - inHandlers));
  std::printf("| longest stall of the event loop (second update) | %.1f ms |\n", ms(longestStall));
  std::printf(
      "| longest Timer2 tick, one slice of 104 blocks (mean of %d ticks) | %.1f ms (%.1f ms) |\n",
      slices.ticks, ms(slices.longest), slices.ticks ? ms(slices.total) / slices.ticks : 0.0);
  std::printf("| stall beyond the longest slice | %.2f ms |\n", ms(longestStall - slices.longest));
  std::printf("| B1Click (preparation, inside the click) | %.1f ms |\n", ms(b1Click));
  if (idleSeconds > 0) {
    std::printf("| idle polling: CPU time over %.1f s wall (%lld transfers) | %.1f ms |\n",
                ms(idleWall) / 1000.0, idleTransfers, ms(idleCpu));
    std::printf("| idle polling: CPU time per minute (%s) | %.1f ms (%.3f %% of one core) |\n",
                idleSeconds >= 60 ? "measured" : "scaled", ms(idleCpu) * 60000.0 / ms(idleWall),
                100.0 * ms(idleCpu) / ms(idleWall));
  }
  if (zk::bench::heapAllocationsCounted()) {
    std::printf(
        "| heap allocations a block of the streaming, whole program (%lld in %lld blocks) "
        "| %.3f |\n",
        streamingHeap.allocations, kBlocks,
        static_cast<double>(streamingHeap.allocations) / kBlocks);
    std::printf(
        "| of them made painting (the bar as it grows, the other controls) "
        "| %.3f (%lld) |\n",
        static_cast<double>(streamingHeap.inPainting) / kBlocks, streamingHeap.inPainting);
    std::printf("| of them made outside painting | %.3f (%lld) |\n",
                static_cast<double>(streamingHeap.allocations - streamingHeap.inPainting) / kBlocks,
                streamingHeap.allocations - streamingHeap.inPainting);
    std::printf(
        "| of them in the blocks that repaint Pr1 (%lld: the value handed on, the repaint) "
        "| %.3f (%lld) |\n",
        barWatch.repaintingSpans, static_cast<double>(barWatch.inRepaintingSpans) / kBlocks,
        barWatch.inRepaintingSpans);
    const long long elsewhere = streamingHeap.allocations - barWatch.inRepaintingSpans;
    std::printf(
        "| of them elsewhere: the other blocks, the event loop between the ticks "
        "| %.3f (%lld) |\n",
        static_cast<double>(elsewhere) / kBlocks, elsewhere);
    std::printf(
        "| Pr1 during the streaming: repaints, changes of its filled length | %lld, %lld |\n",
        barWatch.repaints, barWatch.visibleChanges);
    std::printf("| heap allocations a repaint of Pr1 (all painting over its repaints) | %.1f |\n",
                barWatch.repaints
                    ? static_cast<double>(streamingHeap.inPainting) / barWatch.repaints
                    : 0.0);
    std::printf(
        "| heap allocations of the least repaint through Qt Widgets (an opaque widget of "
        "Pr1's size, nothing drawn) | %.1f |\n",
        leastRepaint);
    std::printf(
        "| so the least a block of the streaming can cost with Pr1's %lld repaints "
        "| %.3f |\n",
        barWatch.repaints, leastRepaint * static_cast<double>(barWatch.repaints) / kBlocks);
    std::printf("| heap allocations a block of the streaming, the core alone | %.3f |\n",
                coreAllocations);
    std::printf("| heap allocations of the whole update (click to \"Прошивка успешно\") | %lld |\n",
                heapInUpdate);
  } else {
    std::printf("| heap allocations a block | not counted in this build |\n");
  }
  std::printf("| boxes shown | %d |\n", boxesShown);
  if (streamingHeap.trace) zk::bench::printHeapTraces(stderr, tracedStacks);
  if (!first || !second || boxesShown != 0 || coreAllocations < 0) {
    std::fprintf(stderr, "an update did not succeed\n");
    return 1;
  }
  return 0;
}
