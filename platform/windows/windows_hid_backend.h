// The Windows HID back end: SetupAPI for the list, hid.dll for the
// attributes and the feature transfers (HidD_SetFeature, HidD_GetFeature),
// the report lengths from the device's capabilities (HidP_GetCaps), and
// input reports read through an overlapped handle of their own, apart from
// the handle the feature transfers use.
#pragma once

#include <vector>

#include "hid/hid_backend.h"

namespace zk::windows_hid {

class WindowsHidBackend final : public HidBackend {
 public:
  WindowsHidBackend();
  ~WindowsHidBackend() override;
  WindowsHidBackend(const WindowsHidBackend&) = delete;
  WindowsHidBackend& operator=(const WindowsHidBackend&) = delete;

  std::vector<HidInterfaceInfo> listInterfaces() override;
  // ERROR_ACCESS_DENIED sets accessDenied; a device whose capabilities
  // cannot be read fails to open.
  HidOpenResult open(const HidInterfaceInfo& info) override;
};

}  // namespace zk::windows_hid
