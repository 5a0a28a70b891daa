// What the HID controller needs of a platform: the list of present HID
// interfaces, opening one, feature transfers and input reports on an open
// interface, and a way onto the user-interface thread. The controller
// (hid_controller.h) builds the device list and its notifications on top;
// the platform back ends live in platform/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "protocol/feature_channel.h"

namespace zk {

// An open interface. Its handles are closed when it is destroyed. Its
// FeatureReportByteLength is as Windows reports it: the longest feature
// report in bytes plus one for the report ID (also when the device uses no
// report IDs); 0 when it has no feature reports.
class HidBackendDevice : public FeatureChannel {
 public:
  // Input reports, read by the controller's reader thread while the
  // user-interface thread runs feature transfers: implementations keep the
  // two from interfering. readInput blocks until one report arrives and
  // returns its size, report ID first (0 for a device without report IDs);
  // returns 0 once cancelInput() has been called (at once for every later
  // call), and -1 when reading failed for good (e.g. the device is gone).
  // A report longer than `buffer` is cut to its size.
  virtual int readInput(std::span<std::uint8_t> buffer) = 0;
  // Callable from any thread; wakes a blocked readInput.
  virtual void cancelInput() = 0;

  // What a record of the device's session notes about it; a back end that
  // cannot tell leaves these as they are.
  // The report descriptor as the system gave it; empty when unknown.
  virtual std::vector<std::uint8_t> reportDescriptor() const { return {}; }
  // The longest input and output reports, as FeatureReportByteLength
  // counts (report-ID byte included); -1 when unknown.
  virtual int InputReportByteLength() const { return -1; }
  virtual int OutputReportByteLength() const { return -1; }
  // The system's word on the last failed transfer (an errno name, a
  // Windows error number); empty when unknown.
  virtual std::string lastError() const { return {}; }
  // A transfer failed because the device is no longer there behind this
  // handle (it went, and may be back under the same path by now): the
  // handle is dead for good. Asked after a failed transfer.
  virtual bool gone() const { return false; }
};

struct HidOpenResult {
  std::unique_ptr<HidBackendDevice> device;  // null when the open failed
  bool accessDenied = false;                 // the system refused access
  std::string error;                         // why it failed, for diagnostics
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The present HID interfaces, in the system's order.
  virtual std::vector<HidInterfaceInfo> listInterfaces() = 0;
  virtual HidOpenResult open(const HidInterfaceInfo& info) = 0;
};

// The way onto the user-interface thread.
class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Runs `task` later on the user-interface thread, from its event loop.
  // Callable from any thread. A task that is dropped unrun is destroyed.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace zk
