#include "hid/hid_controller.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace zk {

// ---- Device

// Shared between a device's reader thread, the user-interface thread and
// the tasks the reader posts, which may outlive the device.
struct HidController::Device::ReaderSync {
  // Guards stopping and delivered; thread is touched only by checkOut and stopReader.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool delivered = false;  // the posted report has been handled (or dropped)
  std::thread thread;

  // Held by the posted task: marks the delivery done when the task is
  // destroyed, run or not, so that a reader never waits for a task the
  // dispatcher dropped.
  struct DeliveryMark {
    explicit DeliveryMark(std::shared_ptr<ReaderSync> s) : sync(std::move(s)) {}
    DeliveryMark(const DeliveryMark&) = delete;
    DeliveryMark& operator=(const DeliveryMark&) = delete;
    ~DeliveryMark() {
      {
        std::lock_guard lock(sync->mutex);
        sync->delivered = true;
      }
      sync->wake.notify_all();
    }
    // Keeps the mutex and condition variable alive for the destructor, even when the device has
    // already let go of them.
    std::shared_ptr<ReaderSync> sync;
  };
};

HidController::Device::Device(HidController& owner, HidInterfaceInfo info,
                              std::unique_ptr<HidBackendDevice> handle)
    : owner_(owner), info_(std::move(info)), handle_(std::move(handle)) {
  featureLength_ = handle_ ? handle_->FeatureReportByteLength() : 0;
}

HidController::Device::~Device() { unplug(); }

bool HidController::Device::SetFeature(std::span<const std::uint8_t> report) {
  if (!handle_ || gone_) return false;
  const bool sent = handle_->SetFeature(report);
  if (!sent) checkGone();
  return sent;
}

bool HidController::Device::GetFeature(std::span<std::uint8_t> report) {
  if (!handle_ || gone_) return false;
  const bool read = handle_->GetFeature(report);
  if (!read) checkGone();
  return read;
}

void HidController::Device::checkGone() {
  if (!handle_->gone()) return;
  // The system may list the interface again under the same identity before
  // its hot-plug event is handled (Windows names interfaces by path): the
  // scan drops this handle and opens whatever is there now.
  gone_ = true;
  owner_.requestGoneScan();
}

void HidController::Device::checkOut() {
  checkedOut_ = true;
  // A second reader would compete for the same reports, so an existing one is kept.
  if (!handle_ || reader_) return;
  reader_ = std::make_shared<ReaderSync>();
  reader_->thread =
      std::thread(&Device::readLoop, this, reader_, std::weak_ptr<int>(owner_.alive_));
}

// Can be called repeatedly: scans call it again for a checked-out device that is already
// unplugged, and the destructor once more. The reader must end before the reset, because readLoop
// uses the handle through a raw pointer.
void HidController::Device::unplug() {
  plugged_ = false;
  stopReader();
  handle_.reset();
}

void HidController::Device::stopReader() {
  if (!reader_) return;
  {
    std::lock_guard lock(reader_->mutex);
    // The reader may be blocked in either of two places, so both are woken: the flag with the
    // notify ends its wait for a delivery, cancelInput ends a blocking read. The join therefore
    // doesn't depend on a posted task running, which it couldn't do while this thread waits here.
    reader_->stopping = true;
  }
  reader_->wake.notify_all();
  handle_->cancelInput();
  reader_->thread.join();
  reader_.reset();
}

void HidController::Device::readLoop(std::shared_ptr<ReaderSync> sync, std::weak_ptr<int> alive) {
  HidBackendDevice* handle = handle_.get();
  std::vector<std::uint8_t> buffer(kInputReportCapacity);
  for (;;) {
    const int size = handle->readInput(buffer);
    if (size <= 0) return;  // cancelled, or the device failed
    {
      std::lock_guard lock(sync->mutex);
      if (sync->stopping) return;
      // Cleared before the post: the task could finish at once, and clearing afterwards would
      // erase its signal and leave the reader waiting.
      sync->delivered = false;
    }
    // Shared because std::function needs a copyable callable and the mark can't be copied;
    // delivered is set when the last copy of the task goes.
    auto mark = std::make_shared<ReaderSync::DeliveryMark>(sync);
    std::vector<std::uint8_t> report(buffer.begin(), buffer.begin() + size);
    owner_.ui_.post([this, alive, sync, mark, report = std::move(report)] {
      // On the user-interface thread, where the reader is stopped too: a
      // device that has been unplugged since the read gets no report.
      if (alive.expired()) return;
      {
        std::lock_guard lock(sync->mutex);
        if (sync->stopping) return;
      }
      // The lock is released by now, so a handler that leads to stopReader can take the mutex
      // again. A read of 9 bytes arrives as the report ID and 8 data bytes.
      owner_.events_.HIDDeviceData(*this, report[0], std::span(report).subspan(1));
    });
    mark.reset();  // the task holds the only reference now
    std::unique_lock lock(sync->mutex);
    sync->wake.wait(lock, [&] { return sync->delivered || sync->stopping; });
    if (sync->stopping) return;
  }
}

// ---- Controller

namespace {

// Counts a scan or an enumeration for as long as it runs.
class BusyScope {
 public:
  // A count rather than a flag, since an enumeration may run inside a scan's notification: 1, 2,
  // then back to 1, still busy.
  explicit BusyScope(int& busy) : busy_(busy) { ++busy_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  ~BusyScope() { --busy_; }

 private:
  int& busy_;
};

}  // namespace

HidController::HidController(HidBackend& backend, HidNotifications& events, UiDispatcher& ui)
    : backend_(backend), events_(events), ui_(ui) {}

HidController::~HidController() {
  // Goes first, so that tasks still queued find it expired and do nothing.
  alive_.reset();
  for (auto& device : devices_) device->unplug();
  devices_.clear();
}

void HidController::requestStartupScan() {
  ui_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) runScan(true);
  });
}

void HidController::requestScan() {
  if (scanPosted_) return;
  scanPosted_ = true;
  ui_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    scanPosted_ = false;
    scan();
  });
}

void HidController::scan() { runScan(false); }

void HidController::requestGoneScan() {
  // A scan that runs first (the hot-plug event of the device's going) deals
  // with the dead handle, and this one then has nothing to do.
  ui_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    const bool dead = std::any_of(devices_.begin(), devices_.end(), [](const auto& device) {
      return device->plugged_ && device->gone_;
    });
    if (dead) scan();
  });
}

void HidController::runScan(bool startup) {
  if (busy_ > 0) return;
  BusyScope busy(busy_);
  lastError_.clear();

  const std::vector<HidInterfaceInfo> present = backend_.listInterfaces();
  std::unordered_set<std::string> presentIds;
  for (const auto& info : present) presentIds.insert(info.id);

  bool changed = false;
  for (std::size_t i = devices_.size(); i-- > 0;) {
    Device& device = *devices_[i];
    if (device.plugged_ && !device.gone_ && presentIds.count(device.info_.id) > 0) continue;
    changed = true;
    device.unplug();
    events_.HIDRemoval(device);
    if (!device.checkedOut_) devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  std::unordered_set<std::string> known;
  for (const auto& device : devices_) {
    if (device->plugged_) known.insert(device->info_.id);
  }
  for (const auto& info : present) {
    if (!known.insert(info.id).second) continue;  // listed before, or twice
    bool abort = false;
    std::unique_ptr<Device> device = openDevice(info, abort);
    if (abort) {
      if (errorHandler_) errorHandler_(lastError_);
      return;
    }
    if (!device) continue;
    changed = true;
    devices_.push_back(std::move(device));
    events_.HIDArrival(*devices_.back());
  }

  if (changed || startup) events_.HIDDeviceChange();
}

std::unique_ptr<HidController::Device> HidController::openDevice(const HidInterfaceInfo& info,
                                                                 bool& abort) {
  for (int attempt = 1;; ++attempt) {
    HidOpenResult result = backend_.open(info);
    if (result.device) return std::make_unique<Device>(*this, info, std::move(result.device));

    const HidDeviceInfo failed{info, result.accessDenied};
    const CreateErrorAction action = events_.HIDDeviceCreateError(failed);
    if (action == CreateErrorAction::Abort) {
      lastError_ = "cannot open HID device " + info.path;
      if (!result.error.empty()) lastError_ += ": " + result.error;
      abort = true;
      return nullptr;
    }
    if (action == CreateErrorAction::Skip || attempt >= kMaxOpenAttempts) return nullptr;
  }
}

void HidController::Enumerate() {
  BusyScope busy(busy_);
  // By position: a handler cannot change the list, since scans wait.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    Device& device = *devices_[i];
    if (!device.plugged_) continue;
    // Unplugged entries keep their position: with the second of three unplugged, the handler sees
    // indexes 0 and 2.
    if (!events_.HIDEnumerate(device, static_cast<int>(i))) break;
  }
}

bool HidController::CheckOut(HidDevice& device) {
  Device* own = find(device);
  if (!own || !own->plugged_ || own->checkedOut_) return false;
  own->checkOut();
  return true;
}

// Compares addresses, which turns the caller's interface reference into the controller's own type
// without a cast and yields null for a foreign object.
HidController::Device* HidController::find(const HidDevice& device) const {
  for (const auto& own : devices_) {
    if (own.get() == &device) return own.get();
  }
  return nullptr;
}

}  // namespace zk
