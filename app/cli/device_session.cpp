#include "app/cli/device_session.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include "hid/hid_recorder.h"
#include "monitor/window_surface.h"
#include "platform/fine_timer.h"
#include "platform/qt/qt_hid_stack.h"
#include "protocol/device_map.h"
#include "protocol/report_layout.h"
#include "protocol/services.h"
#include "update/updater_core.h"

namespace zk::cli {
namespace {

// The back end as it is, listing the session's device only: its stack
// never opens, nor sends a command to, any other.
class OneInterface final : public HidBackend {
 public:
  OneInterface(std::unique_ptr<HidBackend> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  std::vector<HidInterfaceInfo> listInterfaces() override {
    std::vector<HidInterfaceInfo> listed;
    for (HidInterfaceInfo& info : inner_->listInterfaces()) {
      if (info.path == path_) listed.push_back(std::move(info));
    }
    return listed;
  }
  HidOpenResult open(const HidInterfaceInfo& info) override { return inner_->open(info); }

 private:
  std::unique_ptr<HidBackend> inner_;
  std::string path_;
};

void readStatusLine(DeviceFacts& facts) {
  static const std::string kCurrent = "Текущая версия прошивки ";
  static const std::string kReload = "Перезагрузите прошивку";
  if (facts.status.rfind(kCurrent, 0) == 0) {
    facts.firmware = "complete";
    facts.version = facts.status.substr(kCurrent.size());
  } else if (facts.status.rfind(kReload, 0) == 0) {
    facts.firmware = "incomplete";
    if (facts.status.size() > kReload.size() + 1) {
      facts.version = facts.status.substr(kReload.size() + 1);
    }
  }
}

long millivoltsOf(const std::string& l3) {
  long value = 0;
  std::size_t digits = 0;
  while (digits < l3.size() && std::isdigit(static_cast<unsigned char>(l3[digits]))) {
    value = value * 10 + (l3[digits] - '0');
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

}  // namespace

// Everything of a session that lives on its thread.
class DeviceSession::Worker final : public WindowSurface, public ModalBox {
 public:
  explicit Worker(DeviceSession& session)
      : session_(session),
        core_(*this, *this, wait_, session.parts_.firmware),
        timer2_(&timers_, TimerInterval2),
        timer3_(&timers_, TimerInterval3) {
    timer1_.setInterval(TimerInterval1);
    QObject::connect(&timer1_, &QTimer::timeout, [this] { tick(); });
    QObject::connect(&timer2_, &FineTimer::timeout, [this] { core_.Timer2Timer(); });
    QObject::connect(&timer3_, &FineTimer::timeout, [this] { core_.Timer3Timer(); });
    if (session.recorder_) {
      QObject::connect(&flush_, &QTimer::timeout, [this] { session_.recorder_->flush(); });
      flush_.start(250);
    }
    stack_ = std::make_unique<QtHidStack>(
        std::make_unique<OneInterface>(session.parts_.makeBackend(), session.interface_.path),
        session.parts_.hotPlug, core_.notifications(), &timers_, session.recorder_);
    core_.setController(*stack_);
    facts_.path = session.interface_.path;
    timer1_.start();
    core_.FormCreate();
    QObject::connect(&limit_, &QTimer::timeout, [this] { outOfTime(); });
    limit_.setSingleShot(true);
    limit_.start(kProbeLimitMs);
  }

  ~Worker() override {
    timer1_.stop();
    timer2_.stop();
    timer3_.stop();
    stack_.reset();  // the devices closed before the core they notify
    if (clicked_ && !ended_) session_.parts_.timerResolution.release();
  }

  void startUpdate() {
    updateWanted_ = true;
    if (!ended_ && probed_) {
      limit_.start(kProbeLimitMs);
      tryClick();
    }
  }

  void finish() { end(clicked_ && !ended_ ? Outcome::Interrupted : Outcome::NotStarted); }

  // WindowSurface
  void appendLog(const std::string& line) override { events().logged(session_.index_, line); }
  void setTitle(const std::string&) override {}
  void setLabel1(const std::string& text) override { facts_.status = text; }
  void setL3(const std::string& text) override { facts_.batteryMv = millivoltsOf(text); }
  void setE1(const std::string& text) override { facts_.serial = text; }
  void clearLog() override {}
  void setProgressMax(int maximum) override { maximum_ = maximum; }
  void setProgressPosition(int position) override {
    if (clicked_) events().progress(session_.index_, position, maximum_);
  }
  void setB1Enabled(bool enabled) override { b1_ = enabled; }
  void setTimerEnabled(TimerId timer, bool enabled) override {
    switch (timer) {
      case TimerId::Timer1:
        if (!enabled) {
          timer1_.stop();
        } else if (!timer1_.isActive()) {
          timer1_.start();
        }
        return;
      case TimerId::Timer2:
        if (!enabled) {
          timer2_.stop();
        } else if (!timer2_.isActive()) {
          timer2_.start();
        }
        return;
      case TimerId::Timer3:
        if (!enabled) {
          timer3_.stop();
        } else if (!timer3_.isActive()) {
          timer3_.start();
        }
        return;
    }
  }
  // Seen once the handler that ended the update has returned.
  void updateEnded() override {
    if (clicked_ && !ended_) {
      QMetaObject::invokeMethod(
          &timers_, [this] { checkEnded(); }, Qt::QueuedConnection);
    }
  }
  bool timerEnabled(TimerId timer) const override {
    switch (timer) {
      case TimerId::Timer1: return timer1_.isActive();
      case TimerId::Timer2: return timer2_.isActive();
      case TimerId::Timer3: return timer3_.isActive();
    }
    return false;
  }

  // ModalBox: told, and answered at once as its OK would be.
  void showModal(const std::string& text, const std::string&, BoxIcon) override {
    events().boxShown(session_.index_, text);
  }

 private:
  static constexpr int TimerInterval1 = 500;  // as the window's
  static constexpr int TimerInterval2 = 1;
  static constexpr int TimerInterval3 = 2;

  SessionEvents& events() { return session_.events_; }

  void tick() {
    const bool present = core_.state().CurrentDevice != nullptr;
    core_.Timer1Timer();
    if (!probed_ && present && core_.state().CurrentDevice) probe();
    if (updateWanted_ && !clicked_) tryClick();
  }

  void probe() {
    probed_ = true;
    limit_.stop();
    facts_.answered = true;
    // The write bits as the update reads them, in an answer to this read.
    static constexpr Expected kSet[] = {{in::kR1 + 3, kWriteBitsSet}};
    try {
      facts_.writeBits =
          core_.protocol().Confirm(cmd::kReadOptionState, Echo::Ignore, kSet) == Answer::Expected;
    } catch (const std::exception&) {
      facts_.writeBits = false;
    }
    readStatusLine(facts_);
    events().probed(session_.index_, facts_);
    if (updateWanted_) startUpdate();
  }

  void tryClick() {
    if (clicked_ || ended_ || !b1_ || !core_.state().CurrentDevice) return;
    limit_.stop();
    clicked_ = true;
    session_.parts_.timerResolution.request();
    events().updateStarted(session_.index_);
    core_.B1Click();
  }

  void checkEnded() {
    if (ended_ || core_.update().Running()) return;
    end(core_.update().Succeeded() ? Outcome::Updated : Outcome::Failed);
  }

  void outOfTime() {
    if (!probed_) {
      probed_ = true;
      events().probed(session_.index_, facts_);
      if (!updateWanted_) return;
    }
    if (!clicked_) end(Outcome::Failed);
  }

  // As the window's closing: the device let go, no tick after this.
  void end(Outcome outcome) {
    if (ended_) return;
    ended_ = true;
    timer1_.stop();
    timer2_.stop();
    timer3_.stop();
    limit_.stop();
    core_.FormClose();
    if (clicked_) session_.parts_.timerResolution.release();
    clicked_ = false;
    events().ended(session_.index_, outcome);
    session_.quit();
  }

  DeviceSession& session_;
  SleepWait wait_;
  QObject timers_;  // the context of the stack's posted tasks
  UpdaterCore core_;
  QTimer timer1_;
  FineTimer timer2_;
  FineTimer timer3_;
  QTimer flush_;
  QTimer limit_;
  std::unique_ptr<QtHidStack> stack_;
  DeviceFacts facts_;
  int maximum_ = 0;
  bool b1_ = false;
  bool probed_ = false;
  bool updateWanted_ = false;
  bool clicked_ = false;
  bool ended_ = false;
};

DeviceSession::DeviceSession(std::size_t index, HidInterfaceInfo interface, const CliParts& parts,
                             SessionEvents& events, record::Recorder* recorder)
    : index_(index),
      interface_(std::move(interface)),
      parts_(parts),
      events_(events),
      recorder_(recorder),
      context_(new QObject) {
  context_->moveToThread(this);
}

DeviceSession::~DeviceSession() {
  finish();
  wait();
  delete context_;
}

void DeviceSession::post(void (Worker::*what)()) {
  QMetaObject::invokeMethod(
      context_,
      [this, what] {
        if (Worker* worker = worker_.load()) (worker->*what)();
      },
      Qt::QueuedConnection);
}

void DeviceSession::startUpdate() { post(&Worker::startUpdate); }
void DeviceSession::finish() { post(&Worker::finish); }

void DeviceSession::run() {
  Worker worker(*this);
  worker_ = &worker;
  exec();
  worker_ = nullptr;
}

}  // namespace zk::cli
