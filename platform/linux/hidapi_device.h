// The Linux back end's device on hidapi: the library's use count, and a
// device whose feature transfers go through its hidapi handle on a thread
// of the device's (hid/transfer_thread.h: each waited for at most its
// bound), while its input reports are read by a reader of the back end on
// a handle of their own. Included by the back end's sources (and its
// tests) only.
#pragma once

#include <hidapi.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/transfer_thread.h"

namespace zk::hidapi {

// hidapi's error text (wide characters) as a line of printable ASCII: any
// other character becomes '?'. Empty for no text.
inline std::string errorText(const wchar_t* text) {
  std::string ascii;
  for (; text && *text; ++text) ascii += (*text >= 0x20 && *text < 0x7F) ? char(*text) : '?';
  return ascii;
}

inline std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}
inline int& libraryUsers() {
  static int users = 0;
  return users;
}

// hid_init with the first back end, hid_exit after the last.
inline void useLibrary() {
  std::lock_guard lock(libraryMutex());
  if (libraryUsers()++ == 0) hid_init();
}
inline void releaseLibrary() {
  std::lock_guard lock(libraryMutex());
  if (--libraryUsers() == 0) hid_exit();
}

template <typename InputReader>
class Device final : public HidBackendDevice {
 public:
  template <typename... ReaderArgs>
  Device(hid_device* device, int featureLength, TransferBounds bounds, ReaderArgs&&... readerArgs)
      : featureLength_(featureLength),
        shared_(std::make_shared<Shared>(device)),
        input_(std::forward<ReaderArgs>(readerArgs)...),
        transfers_(
            bounds,
            [shared = shared_](bool reading, std::vector<std::uint8_t>& buffer) {
              return shared->transfer(reading, buffer);
            },
            nullptr,  // hidraw's ioctl cannot be cancelled
            [shared = shared_] { hid_close(shared->device); }) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int FeatureReportByteLength() const override { return featureLength_; }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return ended(transfers_.run(report, {}));
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    return ended(transfers_.run(report, report));
  }
  int readInput(std::span<std::uint8_t> buffer) override {
    return input_.read(buffer.data(), buffer.size());
  }
  void cancelInput() override { input_.cancel(); }
  bool gone() const override { return transfers_.gone(); }

  // For records of the session: what the back end learnt when it opened
  // the device.
  void describe(std::vector<std::uint8_t> descriptor, int inputLength, int outputLength) {
    descriptor_ = std::move(descriptor);
    inputLength_ = inputLength;
    outputLength_ = outputLength;
  }
  std::vector<std::uint8_t> reportDescriptor() const override { return descriptor_; }
  int InputReportByteLength() const override { return inputLength_; }
  int OutputReportByteLength() const override { return outputLength_; }
  // hidapi's text of the last failure, reduced to ASCII.
  std::string lastError() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->lastError;
  }

 private:
  // The hidapi handle and what its thread learns of it; hidapi keeps
  // per-handle state (its error text), so only that thread calls it.
  struct Shared {
    explicit Shared(hid_device* d) : device(d) {}
    // hidapi answers -1 for a failed transfer, else the bytes moved, and
    // leaves the ioctl's errno.
    TransferEnd transfer(bool reading, std::vector<std::uint8_t>& buffer) {
      errno = 0;
      const int moved = reading ? hid_get_feature_report(device, buffer.data(), buffer.size())
                                : hid_send_feature_report(device, buffer.data(), buffer.size());
      const int error = errno;
      if (reading ? moved > 0 : moved >= 0) return TransferEnd::Done;
      const std::string ascii = errorText(hid_error(device));
      {
        std::lock_guard lock(mutex);
        lastError = ascii == "Success" ? std::string() : ascii;
      }
      if (error == ENODEV) return TransferEnd::Gone;
      // usbhid's bound of a control transfer the device does not answer.
      if (error == ETIMEDOUT) return TransferEnd::TimedOut;
      return TransferEnd::Failed;
    }
    hid_device* const device;
    std::mutex mutex;
    std::string lastError;
  };

  bool ended(TransferEnd end) {
    if (end == TransferEnd::TimedOut) {
      std::lock_guard lock(shared_->mutex);
      if (shared_->lastError.empty()) shared_->lastError = "timed out";
    }
    return end == TransferEnd::Done;
  }

  int featureLength_;
  std::shared_ptr<Shared> shared_;
  InputReader input_;
  std::vector<std::uint8_t> descriptor_;
  int inputLength_ = -1;
  int outputLength_ = -1;
  // Last: it goes first, closing the hidapi handle once no transfer holds
  // it.
  TransferThread transfers_;
};

}  // namespace zk::hidapi
