// What the command line prints, from every device's thread at once: the
// window's log lines (with the device's serial number in front when
// several devices run), its boxes and their answer, the outcome, and on a
// terminal one progress line a device, redrawn in place; or, with --json,
// all of it as JSON lines. One lock keeps the lines whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/device_session.h"

namespace zk::cli {

// `text` as a JSON string, quotes included (UTF-8 passed through).
std::string jsonString(const std::string& text);

// The progress line's figures, from the blocks written and the time.
struct ProgressFigures {
  int blocks = 0;
  int percent = 0;
  double elapsedS = 0;
  double leftS = -1;  // unknown until a rate has been measured
};
// `blocks` of `total` written `elapsed` after the update started, the
// first of them `sinceFirst` ago (`firstBlocks` then): the time left goes
// by the rate measured since then.
ProgressFigures progressFigures(int blocks, int total, std::chrono::duration<double> elapsed,
                                int firstBlocks, std::chrono::duration<double> sinceFirst);
// "1:05", "0:00".
std::string clockText(double seconds);
// The text of one progress line.
std::string progressLine(const std::string& name, const ProgressFigures& figures, int total);

class CliOutput final {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kJsonProgressPeriod = std::chrono::milliseconds(250);  // 4 a second
  static constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

  CliOutput(bool json, bool terminal, std::FILE* out = stdout);

  // The devices and their names, before any session runs; `prefixed`:
  // lines carry the device's name.
  void setDevices(std::vector<std::string> names, bool prefixed);
  // Once its serial number is known.
  void rename(std::size_t device, const std::string& name);

  void attached(std::size_t device, const DeviceFacts& facts);
  void logged(std::size_t device, const std::string& text);
  void boxShown(std::size_t device, const std::string& text);
  void updateStarted(std::size_t device);
  void progress(std::size_t device, int position, int maximum);
  void ended(std::size_t device, Outcome outcome);
  // A line of the program's own (not the window's), in text mode only.
  void note(const std::string& text);

 private:
  struct Device {
    std::string name;
    bool updating = false;
    bool shown = false;  // has a progress line
    Clock::time_point started{};
    Clock::time_point firstProgress{};
    int firstBlocks = -1;
    int blocks = 0;
    Clock::time_point lastJson{};
  };
  // Under the lock.
  void emitLine(const std::string& line);
  void redraw(bool force);
  std::string progressBlock() const;
  std::string prefix(std::size_t device) const;
  std::string jsonHead(const char* event, std::size_t device) const;

  const bool json_;
  const bool terminal_;
  std::FILE* out_;
  bool prefixed_ = false;
  std::mutex mutex_;
  std::vector<Device> devices_;
  int drawn_ = 0;  // progress lines on the screen below the last line
  Clock::time_point lastRedraw_{};
};

}  // namespace zk::cli
