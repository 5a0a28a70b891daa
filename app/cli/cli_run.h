// The devices' sessions of one command and what they tell, seen from the
// main thread: the sessions' events are printed at once, from their own
// threads, and the state they change is kept on the main thread, where
// the command waits for it in the main loop.
#pragma once

#include <QEventLoop>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/cli_parts.h"
#include "app/cli/device_session.h"
#include "hid/hid_backend.h"

namespace zk::cli {

// A serial number the poll read (not the "0000" of a failed read).
inline bool knownSerial(const std::string& serial) { return !serial.empty() && serial != "0000"; }

class Run final : public SessionEvents {
 public:
  // `parts` and `output` must outlive the run.
  Run(const CliParts& parts, CliOutput& output) : parts_(parts), output_(output) {}

  // A session a device, each with its recorder (none past the end of
  // `recorders`), all started.
  void start(const std::vector<HidInterfaceInfo>& devices,
             const std::vector<record::Recorder*>& recorders);

  std::size_t size() const { return sessions_.size(); }
  DeviceSession& session(std::size_t i) { return *sessions_[i]; }
  const DeviceFacts& facts(std::size_t i) const { return facts_[i]; }
  Outcome outcome(std::size_t i) const { return outcomes_[i]; }
  bool ended(std::size_t i) const { return ended_[i]; }

  // Runs the main loop until `done`, or an interrupt has ended every
  // session: each state change from a session checks.
  void waitUntil(std::function<bool()> done);
  bool allProbed() const;
  bool allEnded() const;

  // From any thread (the console's interrupt): every session finishes.
  void interrupt();
  bool interrupted() const { return interrupted_; }
  // Finishes every session and waits for each to end.
  void finishAll();

  // SessionEvents: printed at once, the state kept on the main thread.
  void probed(std::size_t device, const DeviceFacts& facts) override;
  // The log is the update's: what the poll tells before it (the attach
  // line, a low battery) the click of B1 tells again.
  void logged(std::size_t device, const std::string& text) override;
  void boxShown(std::size_t device, const std::string& text) override;
  void updateStarted(std::size_t device) override;
  void progress(std::size_t device, int position, int maximum) override;
  void ended(std::size_t device, Outcome outcome) override;

 private:
  // Runs `f` on the main thread, then ends the wait if it is over.
  template <typename F>
  void onMain(F f);

  const CliParts& parts_;
  CliOutput& output_;
  std::vector<std::unique_ptr<DeviceSession>> sessions_;
  std::vector<DeviceFacts> facts_;
  std::vector<bool> probed_;
  std::vector<bool> ended_;
  std::vector<Outcome> outcomes_;
  bool interrupted_ = false;
  QEventLoop* loop_ = nullptr;
  std::function<bool()> waiting_;
  std::mutex mutex_;
  std::vector<bool> clicked_;  // under mutex_
};

}  // namespace zk::cli
