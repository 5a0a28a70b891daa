/*
 * Takes a session's record from the start options to the file. The options carry a check that the
 * path can be written; recordRequest turns them into a request, and recordHeader describes the
 * run. SessionRecord::start then opens the recorder or refuses with null, after which a timer
 * flushes it, and the destructor flushes a last time. Both flushes are followed by tellIfStopped,
 * which reports a failed recorder.
 */
#include "app/session_record.h"

#include <QSysInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/program_message.h"
#include "platform/qt/sha256.h"
#include "protocol/device_map.h"

namespace zk {
namespace {

// Why `path` cannot be written, or empty when it can; a file that was not
// there before is not left behind, one that was keeps what it holds.
std::string whyNotWritable(const std::string& path) {
  namespace fs = std::filesystem;
  if (std::string why = whyNoFileName(path); !why.empty()) return why;
  // With an error code, status does not throw for a missing or unreachable path; fopen below then
  // gives the reason.
  std::error_code error;
  const fs::path file = fs::u8path(path);
  const fs::file_status status = fs::status(file, error);
  if (fs::is_directory(status)) return "is a folder";
  // Opened to write, a FIFO would wait for a reader before the window
  // shows; a device or a socket holds no record either.
  switch (status.type()) {
    case fs::file_type::fifo: return "is a FIFO, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block: return "is a device, not a regular file";
    case fs::file_type::socket: return "is a socket, not a regular file";
    default: break;
  }
  // Asked before the open, which creates a missing file: afterwards the answer would be yes and
  // the trial file would stay.
  const bool existed = fs::exists(status);
  // Append mode does not empty an existing file, so a start that ends later, such as a refused
  // second copy, leaves the earlier record whole.
  std::FILE* opened = std::fopen(path.c_str(), "ab");
  if (!opened) return std::string("cannot be written: ") + std::strerror(errno);
  std::fclose(opened);
  if (!existed) fs::remove(file, error);
  return {};
}

}  // namespace

std::vector<StartOption> recordStartOptions() {
  return {
      {.name = "record",
       .valueName = "FILE",
       .description = "Records every transfer with the device into FILE (serial number masked).",
       .check = whyNotWritable},
      {.name = "record-serial", .description = "Keeps the serial number in the --record file."},
  };
}

std::optional<RecordRequest> recordRequest(const StartOptions& options,
                                           const std::string& programName) {
  if (!options.isSet("record")) {
    if (options.isSet("record-serial")) {
      showProgramMessage(programName,
                         programName + ": option '--record-serial' needs --record; see --help\n",
                         MessageKind::Refusal);
      std::fflush(nullptr);
      // runProgram calls this before it makes the guard or the application, so exiting here skips
      // no destructor of theirs.
      std::exit(2);
    }
    return std::nullopt;
  }
  return RecordRequest{options.value("record"), options.isSet("record-serial")};
}

record::Header recordHeader(const std::string& programName, std::span<const std::uint8_t> image,
                            const std::string& backend, bool keepSerial) {
  record::Header header;
  header.program = programName;
  header.version = ZK_PROGRAM_VERSION;
  header.imageSha256 = sha256Hex(image);
  // Reads like "linux-6.1.0/Debian GNU/Linux 12": the product name may hold slashes itself, so
  // only the first one separates it from the kernel.
  header.system = (QSysInfo::kernelType() + QLatin1Char('-') + QSysInfo::kernelVersion() +
                   QLatin1Char('/') + QSysInfo::prettyProductName())
                      .toStdString();
  header.backend = backend;
  header.serialKept = keepSerial;
  return header;
}

std::unique_ptr<SessionRecord> SessionRecord::start(const RecordRequest& request,
                                                    const record::Header& header) {
  std::string why;
  auto recorder = record::Recorder::create(request.path, header, kSerialAnswerMask, why);
  if (!recorder) {
    showProgramMessage(header.program, header.program + ": --record: " + why + "\n",
                       MessageKind::Refusal);
    return nullptr;
  }
  return std::make_unique<SessionRecord>(std::move(recorder), header.program);
}

SessionRecord::SessionRecord(std::unique_ptr<record::Recorder> recorder, std::string programName)
    : recorder_(std::move(recorder)), programName_(std::move(programName)) {
  // The lambda keeps this, so the object must stay at one address while the timer runs; start
  // hands it out by unique_ptr.
  QObject::connect(&flushTimer_, &QTimer::timeout, [this] {
    recorder_->flush();
    tellIfStopped();
  });
  flushTimer_.start(kFlushTimerMs);
}

// runProgram declares the record before the window, so it is destroyed after it, and this flush
// still takes in events recorded during the window's teardown.
SessionRecord::~SessionRecord() {
  recorder_->flush();
  tellIfStopped();
}

// Once, and never inside the transfer that met it: the session goes on.
void SessionRecord::tellIfStopped() {
  if (told_ || !recorder_->failed()) return;
  // Set before the message, so a timer turn that came while it shows would not tell it twice.
  told_ = true;
  showProgramMessage(programName_,
                     programName_ + ": --record: " + recorder_->path() + ": " +
                         recorder_->failure() + ": the record ends after event " +
                         std::to_string(recorder_->eventsWritten()) + "\n",
                     MessageKind::Trouble);
}

}  // namespace zk
