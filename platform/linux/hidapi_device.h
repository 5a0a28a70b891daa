// The Linux back end's device on hidapi: the library's use count, and a
// device whose feature transfers go through its hidapi handle while its
// input reports are read by a reader of the back end on a handle of their
// own. Included by the back end's sources (and its tests) only.
#pragma once

#include <hidapi.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hid/hid_backend.h"

namespace zk::hidapi {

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
  Device(hid_device* device, int featureLength, ReaderArgs&&... readerArgs)
      : device_(device),
        featureLength_(featureLength),
        input_(std::forward<ReaderArgs>(readerArgs)...) {}
  ~Device() override { hid_close(device_); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int FeatureReportByteLength() const override { return featureLength_; }
  // hidapi answers -1 for a failed transfer, else the bytes moved.
  bool SetFeature(std::span<const std::uint8_t> report) override {
    std::lock_guard lock(mutex_);
    return hid_send_feature_report(device_, report.data(), report.size()) >= 0;
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    std::lock_guard lock(mutex_);
    return hid_get_feature_report(device_, report.data(), report.size()) > 0;
  }
  int readInput(std::span<std::uint8_t> buffer) override {
    return input_.read(buffer.data(), buffer.size());
  }
  void cancelInput() override { input_.cancel(); }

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
    std::lock_guard lock(mutex_);
    const wchar_t* text = hid_error(device_);
    std::string ascii;
    for (; text && *text; ++text) ascii += (*text >= 0x20 && *text < 0x7F) ? char(*text) : '?';
    return ascii == "Success" ? std::string() : ascii;
  }

 private:
  hid_device* device_;
  int featureLength_;
  // hidapi keeps per-handle state (its error text): one call at a time.
  mutable std::mutex mutex_;
  InputReader input_;
  std::vector<std::uint8_t> descriptor_;
  int inputLength_ = -1;
  int outputLength_ = -1;
};

}  // namespace zk::hidapi
