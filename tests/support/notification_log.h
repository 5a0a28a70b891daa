// The HID controller's notifications, written down as they arrive: for the
// tests of the controller, the stacks and the back ends. Each is a line,
//   "enumerate NAME INDEX", "arrival NAME", "removal NAME", "change",
//   "error PATH" (" denied" added for a refusal), "data NAME id ID: BYTES",
// and a count of its kind. NAME is the interface's path unless the test
// names devices otherwise; the hooks let a test act on a notification as
// the logic would.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hid/hid_controller.h"
#include "hid/hid_device.h"

namespace zk::test {

class NotificationLog final : public HidNotifications {
 public:
  using Lines = std::vector<std::string>;
  using Name = std::function<std::string(const HidDevice&)>;

  // The path of a device of the controller.
  static std::string pathOf(const HidDevice& device) {
    return static_cast<const HidController::Device&>(device).info().path;
  }

  explicit NotificationLog(Name name = pathOf) : name_(std::move(name)) {}

  bool HIDEnumerate(HidDevice& device, int index) override {
    log.push_back("enumerate " + name_(device) + " " + std::to_string(index));
    return onEnumerate ? onEnumerate(device) : true;
  }
  void HIDArrival(HidDevice& device) override {
    ++arrivals;
    log.push_back("arrival " + name_(device));
    if (onArrival) onArrival(device);
  }
  void HIDRemoval(HidDevice& device) override {
    ++removals;
    log.push_back("removal " + name_(device));
    if (onRemoval) onRemoval(device);
  }
  void HIDDeviceChange() override {
    ++changes;
    log.push_back("change");
  }
  CreateErrorAction HIDDeviceCreateError(const HidDeviceInfo& info) override {
    ++errors;
    log.push_back("error " + info.path + (info.accessDenied ? " denied" : ""));
    failed.push_back(info);
    return onError;
  }
  void HIDDeviceData(HidDevice& device, std::uint8_t reportId,
                     std::span<const std::uint8_t> data) override {
    ++reports;
    dataThread = std::this_thread::get_id();
    std::string line = "data " + name_(device) + " id " + std::to_string(reportId) + ":";
    for (const std::uint8_t byte : data) line += " " + std::to_string(byte);
    log.push_back(line);
  }

  // The lines so far, leaving none.
  Lines take() {
    Lines taken;
    taken.swap(log);
    return taken;
  }

  Lines log;
  int arrivals = 0, removals = 0, changes = 0, errors = 0, reports = 0;
  std::vector<HidDeviceInfo> failed;
  std::thread::id dataThread;  // of the last input report

  CreateErrorAction onError = CreateErrorAction::Skip;
  std::function<bool(HidDevice&)> onEnumerate;  // its result goes on or stops the list
  std::function<void(HidDevice&)> onArrival;
  std::function<void(HidDevice&)> onRemoval;

 private:
  Name name_;
};

}  // namespace zk::test
