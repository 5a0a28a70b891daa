#include "platform/sim_bus/sim_bus.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/sim_bus/input_queue.h"

namespace zk::sim {

// An open interface of a port. Its transfers work while the attachment it
// was opened on is plugged in.
class SimBus::Handle final : public HidBackendDevice {
 public:
  Handle(SimBus& bus, PortId port, int attachment)
      : bus_(bus), port_(port), attachment_(attachment) {}
  // Takes the handle off its port's list, so that unplug() and sendInput() never reach a destroyed
  // one.
  ~Handle() override { bus_.detach(*this); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Answers from the port's configuration without asking live(), so the length stays available
  // after an unplug.
  int FeatureReportByteLength() const override {
    const SimPortConfig& config = bus_.port(port_);
    return config.device ? config.device->FeatureReportByteLength() : config.featureLength;
  }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    SimDevice* device = live();
    return device && device->SetFeature(report);
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    SimDevice* device = live();
    return device && device->GetFeature(report);
  }

  int readInput(std::span<std::uint8_t> buffer) override { return inputs_.read(buffer); }
  void cancelInput() override { inputs_.cancel(); }
  // The attachment it was opened on has gone (the port may be plugged in
  // again since).
  bool gone() const override {
    const Port& port = bus_.at(port_);
    return !port.plugged || port.attachment != attachment_;
  }

  PortId port() const { return port_; }
  int attachment() const { return attachment_; }
  void push(std::vector<std::uint8_t> report) { inputs_.push(std::move(report)); }
  void markGone() { inputs_.markGone(); }
  std::size_t queued() const { return inputs_.size(); }

 private:
  // Looked up anew for each transfer. A handle opened on attachment 1 stays dead after a re-plug,
  // because the port is then at attachment 2. Null also for a port without a SimDevice, which
  // makes its transfers fail.
  SimDevice* live() const {
    const Port& port = bus_.at(port_);
    if (!port.plugged || port.attachment != attachment_) return nullptr;
    return port.config.device;
  }

  SimBus& bus_;
  const PortId port_;
  const int attachment_;
  InputQueue inputs_;
};

// The order of these calls sets the ids: each port must land on the index its constant in SimBus
// names, so "zk-other", third, is kOtherProduct = 2.
SimBus::SimBus() : device_(std::make_unique<SimDevice>()) {
  addPort({"zk19", kVendorId, kProductId, device_.get(), 0, OpenFault::None});
  addPort({"mouse", 0x046D, 0xC077, nullptr, 0, OpenFault::None});
  addPort({"zk-other", kVendorId, 0xF523, nullptr, 25, OpenFault::None});
  addPort({"broken", 0x0483, 0x5750, nullptr, 0, OpenFault::Fails});
  addPort({"locked", 0x1050, 0x0407, nullptr, 0, OpenFault::AccessDenied});
  addPort({"keyboard", 0x413C, 0x2113, nullptr, 0, OpenFault::None});
}

// The callbacks capture this bus, and a device given to addPort() is not owned and may live on, so
// they are cleared here.
SimBus::~SimBus() {
  for (Port& port : ports_) {
    if (port.config.device) {
      port.config.device->onDisconnect = nullptr;
      port.config.device->onReturn = nullptr;
      port.config.device->onInputReport = nullptr;
    }
  }
}

SimBus::PortId SimBus::addPort(SimPortConfig config) {
  const PortId id = ports_.size();
  Port port;
  port.fault = config.openFault;
  port.config = std::move(config);
  if (SimDevice* device = port.config.device) {
    // Captures the id, not the Port, whose address changes when ports_ grows.
    device->onDisconnect = [this, id] { unplug(id); };
    // Back from a reset that re-enumerated: a new attachment.
    device->onReturn = [this, id] { plug(id); };
    device->onInputReport = [this, id](std::span<const std::uint8_t> bytes) {
      sendInput(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
  }
  ports_.push_back(std::move(port));
  return id;
}

SimBus::Port& SimBus::at(PortId id) {
  if (id >= ports_.size()) throw std::out_of_range("no such port on the simulated bus");
  return ports_[id];
}

const SimBus::Port& SimBus::at(PortId id) const {
  if (id >= ports_.size()) throw std::out_of_range("no such port on the simulated bus");
  return ports_[id];
}

// The reference points into ports_; a later addPort() may invalidate it.
const SimPortConfig& SimBus::port(PortId id) const { return at(id).config; }

std::string SimBus::path(PortId id) const { return "sim/" + at(id).config.name; }

// Attachments count from 1 at the first plug, so the second plug of "zk19" gives "sim/zk19#2", or
// plain "sim/zk19" with reuseIdentity.
std::string SimBus::identity(PortId id) const {
  if (at(id).reuseIdentity) return path(id);
  return path(id) + "#" + std::to_string(at(id).attachment);
}

void SimBus::plug(PortId id) {
  Port& port = at(id);
  if (port.plugged) return;
  port.plugged = true;
  ++port.attachment;
  // A device that came back by itself is already present and is not reconnected.
  if (port.config.device && !port.config.device->present()) port.config.device->reconnect();
  if (onChange) onChange();
}

void SimBus::unplug(PortId id) {
  Port& port = at(id);
  if (!port.plugged) return;
  port.plugged = false;
  for (Handle* handle : port.handles) handle->markGone();
  // Its own disconnect comes back here and finds the port unplugged.
  if (port.config.device && port.config.device->present()) port.config.device->unplug();
  if (onChange) onChange();
}

bool SimBus::plugged(PortId id) const { return at(id).plugged; }

void SimBus::setOpenFault(PortId id, OpenFault fault, int count) {
  Port& port = at(id);
  port.fault = fault;
  port.faultCount = count;
}

int SimBus::opens(PortId id) const { return at(id).opens; }

int SimBus::sendInput(PortId id, std::vector<std::uint8_t> report) {
  Port& port = at(id);
  if (!port.plugged || report.empty()) return 0;
  int reached = 0;
  // Handles left over from an earlier attachment stay listed until destroyed, but get nothing.
  // Each remaining one queues its own copy.
  for (Handle* handle : port.handles) {
    if (handle->attachment() != port.attachment) continue;
    handle->push(report);
    ++reached;
  }
  return reached;
}

std::size_t SimBus::pendingInput(PortId id) const {
  std::size_t pending = 0;
  for (const Handle* handle : at(id).handles) pending += handle->queued();
  return pending;
}

std::vector<HidInterfaceInfo> SimBus::listInterfaces() {
  std::vector<HidInterfaceInfo> present;
  for (PortId id = 0; id < ports_.size(); ++id) {
    const Port& port = ports_[id];
    if (!port.plugged) continue;
    present.push_back({identity(id), path(id), port.config.vendorId, port.config.productId});
  }
  return present;
}

// Matches by identity, so information listed before a re-plug finds no port unless the identity is
// reused. Only a match counts as an open.
HidOpenResult SimBus::open(const HidInterfaceInfo& info) {
  HidOpenResult result;
  for (PortId id = 0; id < ports_.size(); ++id) {
    Port& port = ports_[id];
    if (!port.plugged || identity(id) != info.id) continue;
    ++port.opens;
    // Copied before the reset below, so the last scripted open still fails. With a count of 2, two
    // opens fail and the third succeeds; a count of -1 never runs down.
    OpenFault fault = port.fault;
    if (fault != OpenFault::None && port.faultCount > 0 && --port.faultCount == 0) {
      port.fault = OpenFault::None;  // the last scripted failure
    }
    if (fault == OpenFault::AccessDenied) {
      result.accessDenied = true;
      result.error = "permission denied";
      return result;
    }
    if (fault == OpenFault::Fails) {
      result.error = "the device does not answer";
      return result;
    }
    // The caller owns the handle; the port only notes its address until detach().
    auto handle = std::make_unique<Handle>(*this, id, port.attachment);
    port.handles.push_back(handle.get());
    result.device = std::move(handle);
    return result;
  }
  result.error = "no such device";
  return result;
}

void SimBus::detach(Handle& handle) {
  auto& handles = ports_[handle.port()].handles;
  handles.erase(std::remove(handles.begin(), handles.end(), &handle), handles.end());
}

}  // namespace zk::sim
