/*
 * Shows the program's form and clocks an update by watching its controls. runUpdate blocks in a
 * local event loop and publishes it in updateLoop_; lineAppended recognises a closing line in the
 * log, stamps the end and quits that loop. runUntilArmed should have returned true before, since
 * Qt ignores click() on a disabled button.
 */
#include "window_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <utility>

#include "platform/fine_timer.h"
#include "platform/timer_resolution.h"
#include "update/firmware_image.h"

namespace zk::bench {

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void prepareQtPlatform() {
  // A platform named in the environment is kept, whereas the scaling variable is overwritten
  // whatever it held.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

void CountingWait::waitMs(int milliseconds) {
  const auto start = Clock::now();
  sleep_.waitMs(milliseconds);
  inside += Clock::now() - start;
  askedMs += milliseconds;
}

BenchWindow::BenchWindow(HidStackFactory makeHidStack)
    : form_({
          .box = boxes_,
          .wait = wait,
          .parts =
              {
                  .makeHidStack = std::move(makeHidStack),
                  .firmware = BuildFirmware(),
                  .timerResolution = systemTimerResolution(),
                  .endQelvar = [] {},
              },
      }) {
  // The answerer is static to MessageBoxes, so two BenchWindows at once would replace each
  // other's. It is set before show(), so that a box raised from then on cannot block the loop. The
  // boxes must have an OK button.
  MessageBoxes::setAnswerer([this](QMessageBox& box) {
    ++boxesShown;
    box.button(QMessageBox::Ok)->click();
  });
  form_.show();
  // findChild gives null for an unknown name, and the connections below use LB at once, so the
  // names must match the form's.
  B1 = form_.findChild<QPushButton*>(QStringLiteral("B1"));
  LB = form_.findChild<QListWidget*>(QStringLiteral("LB"));
  Pr1 = form_.findChild<QProgressBar*>(QStringLiteral("Pr1"));
  Timer2 = form_.findChild<FineTimer*>(QStringLiteral("Timer2"));
  Timer3 = form_.findChild<FineTimer*>(QStringLiteral("Timer3"));
  QObject::connect(LB->model(), &QAbstractItemModel::rowsInserted,
                   [this](const QModelIndex&, int, int last) { lineAppended(last); });
  QObject::connect(Timer2, &FineTimer::timeout, [this] { ++timer2Ticks_; });
  QObject::connect(Timer3, &FineTimer::timeout, [this] { ++timer3Ticks_; });
}

// The answerer captures `this` and would otherwise outlive it.
BenchWindow::~BenchWindow() { MessageBoxes::setAnswerer({}); }

bool BenchWindow::runUntilArmed(std::chrono::seconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!B1->isEnabled()) {
    // Looked at between passes, so the return can come somewhat after the limit.
    if (clock.elapsed() > std::chrono::milliseconds(limit).count()) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// The end of an update: its last log line, seen as it is appended.
void BenchWindow::lineAppended(int row) {
  const QString line = LB->item(row)->text();
  const bool success = line == QString::fromUtf8("Прошивка успешно");
  if (!success && line != QString::fromUtf8("Сбой прошивки")) return;
  ended_ = Clock::now();
  succeeded_ = success;
  // Null outside runUpdate; a closing line then still stamps the end but has no loop to quit.
  if (updateLoop_) updateLoop_->quit();
}

bool BenchWindow::runUpdate(const std::function<void()>& beforeClick) {
  QEventLoop loop;
  updateLoop_ = &loop;
  succeeded_ = false;
  timer2Ticks_ = timer3Ticks_ = 0;
  // Queued so that the click happens inside exec(): a quit() before the loop runs would be lost.
  // Capturing by reference holds because exec() blocks until the end.
  QTimer::singleShot(0, &form_, [&] {
    if (beforeClick) beforeClick();
    started_ = Clock::now();
    B1->click();
    clicked_ = Clock::now();
  });
  // If this ends the loop, ended_ keeps its former value, so elapsed() has a meaning only after an
  // outcome.
  QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
  loop.exec();
  updateLoop_ = nullptr;
  return succeeded_;
}

long long BenchWindow::timerPeriodsMs() const {
  // At 1 ms and 2 ms, 6656 Timer2 ticks and one Timer3 tick make 6658 ms.
  return timer2Ticks_ * TMForm::kTimer2IntervalMs + timer3Ticks_ * TMForm::kTimer3IntervalMs;
}

}  // namespace zk::bench
