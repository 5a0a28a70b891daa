// The Windows HID back end: SetupAPI for the list, hid.dll for the
// attributes, the report lengths from the device's capabilities
// (HidP_GetCaps), feature transfers as the hid.dll functions make them
// (IOCTL_HID_SET_FEATURE, IOCTL_HID_GET_FEATURE) but overlapped, on the
// device's transfer thread and bounded,
// and input reports read through an overlapped handle of their own, apart
// from the handle the feature transfers use.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/transfer_thread.h"

namespace zk::windows_hid {

// The waits for a feature transfer (hid/transfer_thread.h): one that has
// not ended after 5 s has failed and is cancelled, as the Linux kernel ends
// a control transfer after 5 s, so a device that stops answering in the
// middle of one no longer holds the window; after that 250 ms a transfer
// until one completes. The first transfer after a cancelled one waits
// 100 ms for it to end.
inline constexpr TransferBounds kFeatureTransferBounds{std::chrono::milliseconds(5000),
                                                       std::chrono::milliseconds(250),
                                                       std::chrono::milliseconds(100)};

// Opens the handle of an interface for its feature transfers (read and
// write access, shared, overlapped): the handle, or null with the system's
// error code in `error`.
using InterfaceOpener = std::function<void*(const std::wstring& path, unsigned long& error)>;
// The system's: CreateFileW.
InterfaceOpener systemInterfaceOpener();
// Cancels the transfers in progress on a feature handle: called once for
// each transfer past its bound, and for one still running when its device
// is closed.
using IoCanceller = std::function<bool(void* handle)>;
// The system's: CancelIoEx for every transfer of the handle.
IoCanceller systemIoCanceller();

class WindowsHidBackend final : public HidBackend {
 public:
  WindowsHidBackend();
  // With another opener (a test's, which may refuse).
  explicit WindowsHidBackend(InterfaceOpener opener);
  // With another canceller (a test's, which counts) and bounds.
  WindowsHidBackend(InterfaceOpener opener, IoCanceller cancel,
                    TransferBounds bounds = kFeatureTransferBounds);
  ~WindowsHidBackend() override;
  WindowsHidBackend(const WindowsHidBackend&) = delete;
  WindowsHidBackend& operator=(const WindowsHidBackend&) = delete;

  std::vector<HidInterfaceInfo> listInterfaces() override;
  // ERROR_ACCESS_DENIED sets accessDenied; a device whose capabilities
  // cannot be read fails to open.
  HidOpenResult open(const HidInterfaceInfo& info) override;

 private:
  InterfaceOpener opener_;
  IoCanceller cancel_;
  TransferBounds bounds_;
};

}  // namespace zk::windows_hid
