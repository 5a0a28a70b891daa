// --record FILE and --record-serial: a record of every transfer and
// notification of the device session (hid/hid_record.h), for the program
// and the demo alike.
#pragma once

#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "hid/hid_recorder.h"

namespace zk {

struct RecordRequest {
  std::string path;
  bool keepSerial = false;
};

// The two options for a program's table. --record's check refuses a file
// that cannot be written, without creating or emptying it (a copy that the
// instance guard refuses must not spoil the running copy's record).
std::vector<StartOption> recordStartOptions();

// What the start options ask; none without --record. --record-serial
// without --record is refused as the command line's refusals are (exit 2).
std::optional<RecordRequest> recordRequest(const StartOptions& options,
                                           const std::string& programName);

// The header of a record made by this program.
record::Header recordHeader(const std::string& programName, std::span<const std::uint8_t> image,
                            const std::string& backend, bool keepSerial);

// The record of one run: the recorder and a timer that flushes what has
// waited, so that a quiet program keeps its record on disk too. A record
// that stops being written (a full disk) is told once, where the
// program's messages go, naming the file and the last event it holds.
class SessionRecord {
 public:
  static constexpr int kFlushTimerMs = 250;

  // Creates (empties) the file; when it cannot, says why as a refusal of
  // the start does and returns null.
  static std::unique_ptr<SessionRecord> start(const RecordRequest& request,
                                              const record::Header& header);
  SessionRecord(std::unique_ptr<record::Recorder> recorder, std::string programName);
  ~SessionRecord();
  SessionRecord(const SessionRecord&) = delete;
  SessionRecord& operator=(const SessionRecord&) = delete;
  record::Recorder& recorder() { return *recorder_; }

 private:
  void tellIfStopped();

  std::unique_ptr<record::Recorder> recorder_;
  std::string programName_;
  bool told_ = false;
  QTimer flushTimer_;
};

}  // namespace zk
