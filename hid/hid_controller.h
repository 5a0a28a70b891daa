// The HID device controller: keeps the list of HID devices, compares it
// with the system's at every scan and sends the arrival, removal,
// device-change and creation-error notifications; hands out devices through
// Enumerate and CheckOut and delivers the input reports of checked-out
// devices. Platform-free: the system is reached through a HidBackend, the
// user-interface thread through a UiDispatcher.
//
// A scan, in this order:
//  1. The back end lists the present interfaces. A listed device counts as
//     still present only while it is plugged in, its identity is listed and
//     no transfer has found its handle dead (HidBackendDevice::gone: such
//     a transfer posts a scan, and later ones fail at once).
//  2. From the end of the list to its start, every device no longer present
//     is marked unplugged and closed, its removal is notified, and it is
//     dropped and freed unless it is checked out. A checked-out device stays
//     in the list for good, unplugged, and so is reported removed again by
//     every later scan.
//  3. Every newly present interface, in the system's order, is opened,
//     appended to the list and its arrival notified at once. An interface
//     that cannot be opened goes to the creation-error notification: handled
//     leaves it out until the next scan, handled with retry opens it again
//     at once (at most kMaxOpenAttempts opens a scan), unhandled ends the
//     scan there with lastError() set and no device-change notification.
//  4. The device-change notification follows when step 2 or 3 found
//     anything, and always at the end of the start-up scan.
// A scan asked for while the notifications of a scan or an enumeration are
// running (a nested message loop inside a handler) is ignored.
//
// Everything but the readers runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/hid_device.h"

namespace zk {

class HidController : public HidDeviceController {
 public:
  class Device;

  // The back end, the notifications and the dispatcher must outlive the
  // controller: an owner declares them before it.
  HidController(HidBackend& backend, HidNotifications& events, UiDispatcher& ui);
  ~HidController() override;
  HidController(const HidController&) = delete;
  HidController& operator=(const HidController&) = delete;

  // Posts the start-up scan, so that it runs when the event loop first runs.
  void requestStartupScan();
  // Asks for a scan, posted to run from the event loop: what a hot-plug
  // event does, in every stack. Requests made before the posted scan has
  // run fold into it (a scan compares whole lists, so one is enough for
  // any number of them); one made while it runs posts the next.
  void requestScan();
  // Scans now; from the event loop of the user-interface thread.
  void scan();

  // HidDeviceController. Enumerate passes each device's position in the
  // list as the index.
  void Enumerate() override;
  bool CheckOut(HidDevice& device) override;

  // The list, plugged and unplugged devices, in order.
  std::size_t deviceCount() const { return devices_.size(); }
  Device& device(std::size_t index) { return *devices_.at(index); }

  // Why the last scan ended early; empty when it ran to its end.
  const std::string& lastError() const { return lastError_; }
  // Called with lastError() when a scan ends early.
  void setErrorHandler(std::function<void(const std::string&)> handler) {
    errorHandler_ = std::move(handler);
  }

  // Opens of one interface in one scan while the handler asks to retry.
  static constexpr int kMaxOpenAttempts = 4;
  // Room for one input report (hidraw's and Windows' largest).
  static constexpr std::size_t kInputReportCapacity = 4096;

 private:
  friend class Device;
  void runScan(bool startup);
  // Posts a scan for a handle a transfer found dead, unless a scan has
  // dealt with it by the time it runs.
  void requestGoneScan();
  std::unique_ptr<Device> openDevice(const HidInterfaceInfo& info, bool& abort);
  Device* find(const HidDevice& device) const;

  HidBackend& backend_;
  HidNotifications& events_;
  UiDispatcher& ui_;
  std::vector<std::unique_ptr<Device>> devices_;
  int busy_ = 0;  // scans and enumerations running
  std::string lastError_;
  std::function<void(const std::string&)> errorHandler_;
  bool scanPosted_ = false;  // requested and not run yet
  // Tasks posted to the dispatcher hold a weak reference and do nothing
  // once the controller is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A device object of the controller. It stays valid while it is in the
// list; a checked-out one stays in the list until the controller goes.
class HidController::Device final : public HidDevice {
 public:
  Device(HidController& owner, HidInterfaceInfo info, std::unique_ptr<HidBackendDevice> handle);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  HidAttributes Attributes() const override { return {info_.VendorID, info_.ProductID}; }
  bool PluggedIn() const override { return plugged_; }
  bool CheckedOut() const override { return checkedOut_; }
  // The length read when the device was opened; kept after an unplug.
  int FeatureReportByteLength() const override { return featureLength_; }
  // Fail once the device is unplugged (its handles are closed then), or
  // once a transfer has found its handle dead.
  bool SetFeature(std::span<const std::uint8_t> report) override;
  bool GetFeature(std::span<std::uint8_t> report) override;

  const HidInterfaceInfo& info() const { return info_; }

 private:
  friend class HidController;
  struct ReaderSync;
  void checkOut();
  void unplug();  // stops the reader, closes the handles
  void stopReader();
  void checkGone();  // after a failed transfer
  void readLoop(std::shared_ptr<ReaderSync> sync, std::weak_ptr<int> alive);

  HidController& owner_;
  HidInterfaceInfo info_;
  std::unique_ptr<HidBackendDevice> handle_;
  int featureLength_ = 0;
  bool plugged_ = true;
  bool checkedOut_ = false;
  bool gone_ = false;  // a transfer found the handle dead
  std::shared_ptr<ReaderSync> reader_;
};

}  // namespace zk
