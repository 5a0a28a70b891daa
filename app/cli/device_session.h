// One device's session: the window's core (UpdaterCore) with a window
// surface of the command line's own, over a HID stack that sees this one
// device only, on a thread of its own with its own event loop and timers.
// Several sessions run side by side, each device with its own report
// buffers; they share nothing but the reporting of what they do.
//
// A session first polls its device as the window does (Timer1) and tells
// what the first poll found; asked to update, it clicks B1 once the poll
// has armed it, as a person at the window would, answers every box as the
// window's OK does, and ends when the update has ended however it ended
// (the poll handed back). Asked to finish, it leaves the device as the
// window leaves it when closed: between two ticks, so between transfers.
#pragma once

#include <QThread>
#include <atomic>
#include <cstddef>
#include <string>

#include "app/cli/cli_parts.h"
#include "hid/hid_backend.h"

namespace zk {
namespace record {
class Recorder;
}
}  // namespace zk

namespace zk::cli {

// What the first poll found, as the window shows it.
struct DeviceFacts {
  std::string path;
  bool answered = false;  // the poll reached the device
  std::string serial;     // E1
  std::string status;     // Label1
  // From the status line: "complete", "incomplete" or "unknown", and the
  // version it names (empty when none).
  std::string firmware = "unknown";
  std::string version;
  long batteryMv = -1;  // L3; -1 when not read
  bool writeBits = false;
};

enum class Outcome { Updated, Failed, Interrupted, NotStarted };

// Called on the session's thread; implementations keep them apart.
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  virtual void probed(std::size_t device, const DeviceFacts& facts) = 0;
  virtual void logged(std::size_t device, const std::string& text) = 0;
  virtual void boxShown(std::size_t device, const std::string& text) = 0;
  virtual void updateStarted(std::size_t device) = 0;
  virtual void progress(std::size_t device, int position, int maximum) = 0;
  virtual void ended(std::size_t device, Outcome outcome) = 0;
};

class DeviceSession final : public QThread {
 public:
  // How long the device may take to be found and polled, and to get ready
  // for an update (B1 armed).
  static constexpr int kProbeLimitMs = 5000;

  // `parts`, `events` and `recorder` (may be null) must outlive the
  // session.
  DeviceSession(std::size_t index, HidInterfaceInfo interface, const CliParts& parts,
                SessionEvents& events, record::Recorder* recorder);
  ~DeviceSession() override;  // finishes and joins

  // From any thread, once probed. Each is queued to the session's loop.
  void startUpdate();
  // Ends the session; an update in progress is left as the window's
  // closing leaves it (Outcome::Interrupted).
  void finish();

  const HidInterfaceInfo& interface() const { return interface_; }

 protected:
  void run() override;

 private:
  class Worker;
  void post(void (Worker::*what)());

  std::size_t index_;
  HidInterfaceInfo interface_;
  const CliParts& parts_;
  SessionEvents& events_;
  record::Recorder* recorder_;
  QObject* context_ = nullptr;  // lives in the session's thread
  std::atomic<Worker*> worker_{nullptr};
};

}  // namespace zk::cli
