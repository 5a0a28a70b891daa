#include "app/cli/cli_run.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

namespace zk::cli {

template <typename F>
void Run::onMain(F f) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, f = std::move(f)] {
        f();
        if (loop_ && waiting_ && waiting_()) loop_->quit();
      },
      Qt::QueuedConnection);
}

void Run::start(const std::vector<HidInterfaceInfo>& devices,
                const std::vector<record::Recorder*>& recorders) {
  facts_.assign(devices.size(), {});
  probed_.assign(devices.size(), false);
  ended_.assign(devices.size(), false);
  outcomes_.assign(devices.size(), Outcome::NotStarted);
  clicked_.assign(devices.size(), false);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    sessions_.push_back(std::make_unique<DeviceSession>(
        i, devices[i], parts_, *this, i < recorders.size() ? recorders[i] : nullptr));
  }
  for (auto& session : sessions_) session->start();
}

void Run::waitUntil(std::function<bool()> done) {
  waiting_ = [this, done = std::move(done)] { return done() || (interrupted_ && allEnded()); };
  if (!waiting_()) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  waiting_ = {};
}

bool Run::allProbed() const {
  return std::all_of(probed_.begin(), probed_.end(), [](bool b) { return b; });
}

bool Run::allEnded() const {
  return std::all_of(ended_.begin(), ended_.end(), [](bool b) { return b; });
}

void Run::interrupt() {
  onMain([this] {
    interrupted_ = true;
    for (auto& session : sessions_) session->finish();
  });
}

void Run::finishAll() {
  for (auto& session : sessions_) session->finish();
  waitUntil([this] { return allEnded(); });
  for (auto& session : sessions_) session->wait();
}

void Run::probed(std::size_t device, const DeviceFacts& facts) {
  if (knownSerial(facts.serial)) output_.rename(device, facts.serial);
  onMain([this, device, facts] {
    facts_[device] = facts;
    probed_[device] = true;
  });
}

void Run::logged(std::size_t device, const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (device >= clicked_.size() || !clicked_[device]) return;
  }
  output_.logged(device, text);
}

void Run::boxShown(std::size_t device, const std::string& text) { output_.boxShown(device, text); }

void Run::updateStarted(std::size_t device) {
  {
    std::lock_guard lock(mutex_);
    clicked_[device] = true;
  }
  output_.updateStarted(device);
}

void Run::progress(std::size_t device, int position, int maximum) {
  output_.progress(device, position, maximum);
}

void Run::ended(std::size_t device, Outcome outcome) {
  output_.ended(device, outcome);
  onMain([this, device, outcome] {
    outcomes_[device] = outcome;
    ended_[device] = true;
    probed_[device] = true;
  });
}

}  // namespace zk::cli
