// The firmware update: preparation when B1 is pressed (write bits, erase,
// marking the firmware incomplete), streaming of the image in checksummed
// 16-byte blocks on Timer2, and completion on Timer3.
//
// The rule that keeps the device safe (what byte 254 says when, the order
// of marking, erase and blocks, when success is told, at most two boxes)
// is written once, in docs/architecture.md, "How an update keeps the device
// safe"; the steps below keep it. Every check of an answer is one that the
// answer before could not pass (Protocol::Confirm). Every way out of an
// update that does not succeed stops it, says "Сбой прошивки" and resumes
// the poll (endUpdate), which shows the real state of whichever device it
// finds and arms B1 for it, so the user can try again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "monitor/device_state.h"
#include "monitor/window_surface.h"
#include "protocol/device_map.h"
#include "protocol/protocol.h"
#include "protocol/report_layout.h"
#include "protocol/services.h"

namespace zk {

// The 16-bit sum, modulo 65536, of the header bytes H1-H4 and the 16 data
// bytes of a firmware block in `out`.
std::uint16_t BlockChecksum(const Report& out);

class FirmwareUpdate {
 public:
  // A Timer2 tick sends a 64th of the image: 104 blocks.
  static constexpr std::size_t kSliceBytes = kImageSize / 64;

  // `image` must hold exactly kImageSize bytes (else std::invalid_argument)
  // and outlive the update; it is read in place.
  FirmwareUpdate(DeviceState& state, Protocol& protocol, WindowSurface& window, ModalBox& box,
                 std::span<const std::uint8_t> image);

  void B1Click();
  void Timer2Timer();
  void Timer3Timer();
  // After a notification that changed DeviceState::CurrentDevice: an
  // update whose device is not current any more ends, told, at once.
  void CurrentDeviceChanged();

  // An update is being prepared, streaming or completing, on the device it
  // was started for.
  bool Running() const;
  // The last update ran its completion with every block and the final
  // marking confirmed.
  bool Succeeded() const { return outcome_ == Outcome::Succeeded; }
  // The last update ended without success (refused, its device lost, a
  // write not confirmed).
  bool Failed() const;

 private:
  enum class Phase { Idle, Preparing, Streaming, AwaitingCompletion, Completing };
  enum class Outcome { None, Succeeded, Failed };

  bool onUpdatedDevice() const;
  // The preparation's steps, in order; each is false when the update has
  // ended (and has told it) or a newer one has taken over.
  bool checkWriteBits();
  bool markIncomplete(std::uint32_t generation);
  bool erase();
  bool markAgain(std::uint32_t generation);
  // After a box of the preparation: false when a newer update has taken
  // over, or when the device it was shown for is not current any more (the
  // update ended there, or ends now: a device plugged in anew was not
  // prepared).
  bool stillPreparing(std::uint32_t generation);
  // The update still streams, to the device it erased; one whose device is
  // not current any more ends here.
  bool streamingToItsDevice();
  // The option state says the write bits are set, in an answer to its read.
  bool writeBitsSet();
  // Sends the block at NextAddress. False when a newer update has taken
  // over while the block's exchange or box ran.
  bool sendBlock();
  // Ends the update without success, once: tells it ("Сбой прошивки") and
  // hands back to the poll. Nothing for an update that has ended.
  void fail();
  // Every way out, with success or without: the timers back to the poll
  // (Timer1 on, Timer2 and Timer3 off), and the window told.
  void endUpdate();

  DeviceState& state_;
  Protocol& protocol_;
  WindowSurface& window_;
  ModalBox& box_;
  std::span<const std::uint8_t> image_;

  // The flash address of the next block.
  std::uint32_t NextAddress = kImageStart;

  Phase phase_ = Phase::Idle;
  Outcome outcome_ = Outcome::None;
  // The device the update erased; blocks go to it only.
  const HidDevice* device_ = nullptr;
  // Some block of this update was not confirmed.
  bool blockFailed_ = false;
  // Writes of this update the device did not confirm since the erase: the
  // marking after it and the blocks.
  int unconfirmed_ = 0;
  // Counts the clicks of B1; a stage that finds it changed after one of
  // its boxes has been overtaken by a newer update.
  std::uint32_t generation_ = 0;
};

}  // namespace zk
