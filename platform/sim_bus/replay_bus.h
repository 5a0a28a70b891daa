// A HID bus that plays a record of a device session back
// (hid/hid_record.h): the interfaces arrive and go where the record has
// them, and the device answers what the record says it answered.
//
// Strict: every transfer the program makes must be the record's next one,
// on the same attachment, with the same length and, for a send, the same
// bytes (a read is compared by its length and report ID: only those go to
// the device). The answer is the recorded one, success or failure; with
// `pace` each transfer takes as long as it took when recorded. The first
// difference stops the replay: failure() says where (event number, line,
// expected and sent), and from then on the bus behaves as if every device
// had been unplugged.
//
// Lenient, for a record made with another image or another version of
// the program: a send is matched with the record's next send of the same
// command (from where the replay stands, else from the start), and the
// reads that followed it there answer the reads that follow it here, the
// last one again when the program reads more. Reads answer as recorded;
// of a write's answer (an EEPROM write, a firmware block) the echo (bytes
// 5-20) and a block's checksum are moved by what the program sent
// differently from the recorded send, so that a device that confirmed a
// write confirms this one and one that refused it refuses it. A send
// matched ahead moves the replay past it (playing the notifications on
// the way), and each of its answers read moves it past that one; after
// kMaxStraySends sends in a row matched only behind where the replay
// stands, it stops as at a difference, so that every replay ends.
//
// Notifications (arrival, removal, input reports) are played as soon as
// every event before them has been played; with `pace`, not before their
// recorded time since start() either — then pump() plays them when due
// (call it from a timer). A record that ends (a whole session, or one cut
// after any event) behaves, once its last event has been played, as an
// unplug of every device still attached. Transfers on an attachment that
// has gone fail without reaching the record, as on a device that has gone.
//
// All of it from one thread, the one the controller runs on, except
// readInput and cancelInput of open interfaces (the controller's readers)
// and what the caller guards itself (the FUSE node serves it under its
// lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/hid_record.h"

namespace zk::sim {

class ReplayBus final : public HidBackend {
 public:
  enum class Mode { Strict, Lenient };
  // Lenient: sends in a row matched only behind the replay's place.
  static constexpr int kMaxStraySends = 256;
  struct Options {
    Mode mode = Mode::Strict;
    bool pace = false;
    // The image the program will carry, as SHA-256 hex: a strict replay
    // of a record made with another image is refused (empty: not checked).
    std::string imageSha256 = {};
  };

  // Null, with why in `error` (naming the line), for a record that cannot
  // be played: of another device, of another image in a strict replay, or
  // with a transfer on an attachment that never arrived or was not opened.
  static std::unique_ptr<ReplayBus> create(record::Record record, Options options,
                                           std::string& error);
  static std::unique_ptr<ReplayBus> load(const std::string& path, Options options,
                                         std::string& error);
  ~ReplayBus() override;
  ReplayBus(const ReplayBus&) = delete;
  ReplayBus& operator=(const ReplayBus&) = delete;

  // The hot-plug source: called whenever an interface arrives or goes.
  std::function<void()> onChange;
  // Called with every input report the replay plays, besides handing it
  // to the open interfaces of its attachment (for a host that serves the
  // replay itself, as the FUSE hidraw node of the tests does).
  std::function<void(int device, const std::vector<std::uint8_t>& report)> onInput;
  // Called once, with failure(), when a difference stops the replay.
  std::function<void(const std::string&)> onFailure;

  // Plays the notifications before the first transfer (the devices
  // present at start), and starts the clock of `pace`.
  void start();
  // Plays the notifications that are due (with `pace`).
  void pump();

  // Every event has been played.
  bool finished() const { return finished_; }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // Events played, and the next one to play (none at the end).
  std::size_t played() const { return next_; }
  const record::Event* nextEvent() const;
  const record::Record& record() const { return record_; }

  // Transfers that reached the record, sends and reads.
  std::size_t transfers() const { return transfers_; }

  // HidBackend
  std::vector<HidInterfaceInfo> listInterfaces() override;
  HidOpenResult open(const HidInterfaceInfo& info) override;

 private:
  class Handle;
  struct Attachment {
    HidInterfaceInfo info;
    bool present = false;
    std::vector<Handle*> handles;
  };

  ReplayBus(record::Record record, Options options);
  bool set(int device, std::span<const std::uint8_t> report);
  bool get(int device, std::span<std::uint8_t> report);
  bool lenientSet(int device, std::span<const std::uint8_t> report);
  bool lenientGet(int device, std::span<std::uint8_t> report);
  // Plays notifications up to the next event that waits for the program.
  void advance(bool force = false);
  void play(const record::Event& event);
  void gone(int device);
  void unplugAll();
  void fail(const std::string& what);
  void changed();
  std::int64_t elapsedUs() const;
  void paceFor(const record::Event& event) const;
  bool attached(int device) const;

  record::Record record_;
  const Options options_;
  std::size_t next_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::string failure_;
  std::size_t transfers_ = 0;
  std::int64_t originUs_ = 0;
  std::map<int, Attachment> attachments_;
  // Lenient: the answers of the matched send, and the one read last.
  std::vector<const record::Event*> answers_;
  std::size_t answered_ = 0;
  std::vector<std::uint8_t> matchedSend_;
  std::vector<std::uint8_t> lenientSent_;
  int strays_ = 0;
};

}  // namespace zk::sim
