// The Windows HID back end: SetupAPI for the list, hid.dll for the
// attributes, the report lengths from the device's capabilities
// (HidP_GetCaps), feature transfers as the hid.dll functions make them
// (IOCTL_HID_SET_FEATURE, IOCTL_HID_GET_FEATURE) but overlapped and bounded,
// and input reports read through an overlapped handle of their own, apart
// from the handle the feature transfers use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"

namespace zk::windows_hid {

// A feature transfer that has not ended after this long has failed, as the
// Linux kernel ends a control transfer after 5 s: a device that stops
// answering in the middle of one no longer holds the window.
inline constexpr unsigned long kFeatureTransferTimeoutMs = 5000;

// Opens the handle of an interface for its feature transfers (read and
// write access, shared, overlapped): the handle, or null with the system's
// error code in `error`.
using InterfaceOpener = std::function<void*(const std::wstring& path, unsigned long& error)>;
// The system's: CreateFileW.
InterfaceOpener systemInterfaceOpener();

class WindowsHidBackend final : public HidBackend {
 public:
  WindowsHidBackend();
  // With another opener (a test's, which may refuse).
  explicit WindowsHidBackend(InterfaceOpener opener);
  ~WindowsHidBackend() override;
  WindowsHidBackend(const WindowsHidBackend&) = delete;
  WindowsHidBackend& operator=(const WindowsHidBackend&) = delete;

  std::vector<HidInterfaceInfo> listInterfaces() override;
  // ERROR_ACCESS_DENIED sets accessDenied; a device whose capabilities
  // cannot be read fails to open.
  HidOpenResult open(const HidInterfaceInfo& info) override;

 private:
  InterfaceOpener opener_;
};

}  // namespace zk::windows_hid
