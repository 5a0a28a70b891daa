// A simulated HID bus: the HidBackend of the program's simulated device and
// of a few other HID devices, each of which can be plugged in and out.
// Every plug and unplug calls onChange, as a hot-plug source would: a
// QtHidStack binds it through simBusHotPlug (platform/qt/qt_sim_hid.h), so
// that the bus's events ask for scans as every stack's do
// (HidController::requestScan). A SimDevice that disappears on its own
// (SimDevice::onDisconnect) is unplugged from the bus.
//
// Interfaces are listed in port order. A port's identity is its path plus
// the number of its attachment, so a re-plugged device is a new interface;
// or, as on Windows, which names an interface by its path, the path alone
// (reuseIdentity).
// Plugging in a port whose SimDevice has gone reconnects it (a power cycle
// that keeps its memories); unplugging one makes its SimDevice disappear.
//
// The bus, its ports and their SimDevices belong to the user-interface
// thread; only the input queues of open handles are shared with readers.
// The bus must outlive every controller built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_model/sim_device.h"
#include "hid/hid_backend.h"
#include "hid/hid_device.h"

namespace zk::sim {

enum class OpenFault {
  None,
  Fails,         // the interface cannot be opened
  AccessDenied,  // the system refuses access (hidraw node not ours)
};

struct SimPortConfig {
  std::string name;  // the path is "sim/" + name
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // The device behind the port, or none for an interface without feature
  // reports (its transfers fail). Not owned; the bus takes over its
  // onDisconnect, onReturn and onInputReport callbacks.
  SimDevice* device = nullptr;
  // FeatureReportByteLength of a port without device.
  int featureLength = 0;
  OpenFault openFault = OpenFault::None;
};

class SimBus final : public HidBackend {
 public:
  using PortId = std::size_t;

  // The standard ports, added by the constructor, all unplugged.
  static constexpr PortId kDevice = 0;        // 0xFF4D:0xF522, device()
  static constexpr PortId kMouse = 1;         // an ordinary mouse
  static constexpr PortId kOtherProduct = 2;  // 0xFF4D with another product ID
  static constexpr PortId kBroken = 3;        // cannot be opened
  static constexpr PortId kLocked = 4;        // present, access refused
  static constexpr PortId kKeyboard = 5;      // sends input reports

  SimBus();
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  // The program's simulated device, behind kDevice.
  SimDevice& device() { return *device_; }

  // Adds a port, unplugged; returns its id.
  PortId addPort(SimPortConfig config);
  std::size_t portCount() const { return ports_.size(); }
  const SimPortConfig& port(PortId id) const;
  std::string path(PortId id) const;

  void plug(PortId id);
  void unplug(PortId id);
  bool plugged(PortId id) const;

  // How opens of the port fail: the next `count` opens, or all of them
  // with count -1.
  void setOpenFault(PortId id, OpenFault fault, int count = -1);
  // The port's identity is its path, the same for every attachment.
  void reuseIdentity(PortId id, bool reuse = true) { at(id).reuseIdentity = reuse; }
  // Opens attempted on the port, failed or not.
  int opens(PortId id) const;

  // An input report from the port's device as a host reads it, report ID
  // first; it reaches every open handle of the present attachment. Returns
  // how many it reached. SimDevice::onInputReport ends up here too.
  int sendInput(PortId id, std::vector<std::uint8_t> report);
  // Reports sent but not read yet, over the port's open handles.
  std::size_t pendingInput(PortId id) const;

  // The hot-plug source: called after every plug and unplug.
  std::function<void()> onChange;

  // HidBackend
  std::vector<HidInterfaceInfo> listInterfaces() override;
  HidOpenResult open(const HidInterfaceInfo& info) override;

 private:
  class Handle;
  struct Port {
    SimPortConfig config;
    bool plugged = false;
    int attachment = 0;
    OpenFault fault = OpenFault::None;
    int faultCount = -1;
    int opens = 0;
    bool reuseIdentity = false;
    std::vector<Handle*> handles;
  };
  Port& at(PortId id);
  const Port& at(PortId id) const;
  std::string identity(PortId id) const;
  void detach(Handle& handle);

  std::unique_ptr<SimDevice> device_;
  std::vector<Port> ports_;
};

}  // namespace zk::sim
