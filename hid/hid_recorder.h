// The recorder of a device session (the format is in hid_record.h).
//
// The recorder is a decorator of a HidBackend: the controller runs on
// wrap()'s back end, which hands everything to the real one and writes what
// passed. Lines are written as they happen and flushed on the event path
// once a second has passed since the last flush, and by flush(), which the
// owner calls from a low-rate timer and at the end, so that a crash or a
// power cut loses at most the last second. Input reports arrive on the
// controller's reader threads: the recorder takes a lock of its own for
// every line.
//
// The answer its builder names (the serial number's) is masked unless the
// header keeps it, so that a user can send a record without it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "hid/hid_backend.h"
#include "hid/hid_device.h"
#include "hid/hid_record.h"
#include "protocol/answer_mask.h"

namespace zk::record {

class Recorder {
 public:
  // Microseconds since some fixed moment, never going back.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kFlushIntervalUs = 1'000'000;

  // Creates (or empties) the file and writes the header; null, with why in
  // `error`, when the file cannot be written. `mask` names the answer left
  // out unless the header keeps it. Without a clock, the steady clock.
  static std::unique_ptr<Recorder> create(const std::string& path, const Header& header,
                                          const AnswerMask& mask, std::string& error,
                                          Clock clock = {});
  // Writes to `file`, which it closes at the end (for tests: a memory
  // stream).
  Recorder(std::FILE* file, const Header& header, const AnswerMask& mask, Clock clock = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A back end that records what passes through `inner`; both must
  // outlive what the controller opened through it.
  std::unique_ptr<HidBackend> wrap(HidBackend& inner);

  // Hands the lines that wait to the file: for a timer of the owner (twice
  // a second or so) and at the end; nothing when none wait.
  void flush();
  // A write or a flush failed (the disk is full, the file is gone): from
  // then on nothing more is written, and a file made by create() is cut
  // back to its last whole line, so that it stays a record cut after
  // eventsWritten().
  bool failed() const;
  // The system's word on the failure ("No space left on device").
  std::string failure() const;
  const std::string& path() const { return path_; }
  std::uint64_t events() const;
  // Events known to be on the disk: those of the last flush that worked.
  std::uint64_t eventsWritten() const;

  // ---- What the decorators call; also for tests. Times are taken here.
  int arrived(const HidInterfaceInfo& info);
  void removed(int device);
  void opened(int device, const HidBackendDevice* opened, const std::string& error);
  // A transfer that started at `startUs` (of now()) and has just ended.
  void transfer(int device, Kind kind, std::span<const std::uint8_t> bytes, bool ok,
                const std::string& error, std::int64_t startUs);
  void input(int device, std::span<const std::uint8_t> bytes);
  std::int64_t now() const { return clock_() - origin_; }

 private:
  void write(Event& event);  // under the lock
  void flushLocked();        // under the lock
  void failLocked(int error);

  Clock clock_;
  std::int64_t origin_ = 0;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;  // of a file made by create()
  bool failed_ = false;
  std::string failure_;
  // Lines not yet handed to the file, and what the file is known to hold.
  std::string pending_;
  std::uint64_t written_ = 0;
  std::uint64_t writtenBytes_ = 0;
  std::int64_t lastFlushUs_ = 0;
  std::uint64_t events_ = 0;
  int devices_ = 0;
  std::optional<AnswerMasker> masker_;  // none when the header keeps the answer
};

}  // namespace zk::record
