#include "platform/windows/windows_hid_backend.h"

// clang-format off
#include <windows.h>
// MinGW's HID headers declare the hid.dll functions without C linkage.
#include <setupapi.h>
#include <winioctl.h>
#include <hidclass.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zk::windows_hid {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const wchar_t* text, int units) {
  if (units <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The system's text for an error, in UTF-8 whatever the code page, without
// its line break.
std::string describe(DWORD error) {
  wchar_t text[512] = {};
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
  while (units > 0 &&
         (text[units - 1] == L'\n' || text[units - 1] == L'\r' || text[units - 1] == L' ')) {
    --units;
  }
  return units ? narrow(text, static_cast<int>(units)) : "error " + std::to_string(error);
}

struct Caps {
  bool ok = false;
  int input = 0;    // InputReportByteLength
  int feature = 0;  // FeatureReportByteLength
};

// The capabilities, through a handle without access rights, which the
// system grants for keyboards and mice too.
Caps readCaps(const std::wstring& path) {
  Caps caps;
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return caps;
  PHIDP_PREPARSED_DATA data = nullptr;
  if (HidD_GetPreparsedData(handle, &data)) {
    HIDP_CAPS hidCaps{};
    if (HidP_GetCaps(data, &hidCaps) == HIDP_STATUS_SUCCESS) {
      caps.ok = true;
      caps.input = hidCaps.InputReportByteLength;
      caps.feature = hidCaps.FeatureReportByteLength;
    }
    HidD_FreePreparsedData(data);
  }
  CloseHandle(handle);
  return caps;
}

// Input reports through an overlapped read handle of their own; Windows
// hands them over report ID first (0 without report IDs).
class InputReader {
 public:
  InputReader(std::wstring path, int reportLength)
      : path_(std::move(path)),
        report_(static_cast<std::size_t>(std::max(reportLength, 0))),
        cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~InputReader() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (done_) CloseHandle(done_);
    if (cancel_) CloseHandle(cancel_);
  }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  int read(std::uint8_t* buffer, std::size_t capacity) {
    if (!cancel_) return -1;
    if (WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return 0;
    if (report_.empty()) {  // no input reports: nothing to wait for but the end
      WaitForSingleObject(cancel_, INFINITE);
      return 0;
    }
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE) return -1;
      done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (!done_) return -1;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done_;
    ResetEvent(done_);
    DWORD size = 0;
    if (!ReadFile(handle_, report_.data(), static_cast<DWORD>(report_.size()), nullptr,
                  &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return -1;
      HANDLE waits[2] = {cancel_, done_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
        CancelIoEx(handle_, &overlapped);
        GetOverlappedResult(handle_, &overlapped, &size, TRUE);  // the read has ended
        return 0;
      }
    }
    if (!GetOverlappedResult(handle_, &overlapped, &size, TRUE) || size == 0) return -1;
    const std::size_t copied = std::min<std::size_t>(size, capacity);
    std::memcpy(buffer, report_.data(), copied);
    return static_cast<int>(copied);
  }
  void cancel() {
    if (cancel_) SetEvent(cancel_);
  }

 private:
  std::wstring path_;
  std::vector<std::uint8_t> report_;
  HANDLE cancel_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The feature transfers of one open interface, made on a thread of their
// own and waited for at most kFeatureTransferTimeoutMs. The thread is
// needed where the system blocks the caller until the driver has dealt
// with the request, overlapped handle or not (wine does, while its HID
// driver waits for the device); elsewhere an overlapped transfer that is
// cancelled after the bound ends at once. A transfer the system did not end
// when it was cancelled keeps the thread until it ends: until then the
// device is stuck, and every transfer fails at once, so that the exchange
// runs its failure path and the window goes on instead of waiting out one
// bound after another. The thread owns the state with the handle and goes
// last, whenever the system lets the transfer it is in end.
class FeatureTransfers {
 public:
  static constexpr DWORD kCancelGraceMs = 100;

  explicit FeatureTransfers(HANDLE handle) : state_(std::make_shared<State>(handle)) {
    std::thread(&State::serve, state_).detach();
  }
  ~FeatureTransfers() {
    AcquireSRWLockExclusive(&state_->lock);
    state_->stopping = true;
    WakeAllConditionVariable(&state_->changed);
    ReleaseSRWLockExclusive(&state_->lock);
    CancelIoEx(state_->handle, nullptr);
  }
  FeatureTransfers(const FeatureTransfers&) = delete;
  FeatureTransfers& operator=(const FeatureTransfers&) = delete;

  // IOCTL_HID_SET_FEATURE with `report`, or IOCTL_HID_GET_FEATURE into
  // `answer` (which carries the report ID in); false when the system failed
  // it or it did not end within the bound.
  bool run(DWORD code, std::span<const std::uint8_t> report, std::span<std::uint8_t> answer) {
    State& s = *state_;
    const ULONGLONG deadline = GetTickCount64() + kFeatureTransferTimeoutMs;
    const auto waitUntil = [&](auto&& done) {
      while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        SleepConditionVariableSRW(&s.changed, &s.lock, static_cast<DWORD>(deadline - now), 0);
      }
      return true;
    };
    AcquireSRWLockExclusive(&s.lock);
    // The one before, if it outlived its bound, may still be with the
    // device: a cancelled transfer ends soon after, a stuck one does not.
    if (s.busy) {
      const ULONGLONG grace = GetTickCount64() + kCancelGraceMs;
      while (s.busy && GetTickCount64() < grace) {
        SleepConditionVariableSRW(&s.changed, &s.lock, kCancelGraceMs, 0);
      }
      if (s.busy) {
        ReleaseSRWLockExclusive(&s.lock);
        return false;
      }
    }
    s.code = code;
    s.reading = !answer.empty();
    s.buffer.assign(report.begin(), report.end());
    s.busy = true;
    const std::uint64_t job = ++s.started;
    WakeAllConditionVariable(&s.changed);
    const bool ended = waitUntil([&] { return s.finished == job; });
    bool ok = false;
    if (ended) {
      ok = s.ok;
      if (ok && s.reading) {
        std::copy_n(s.buffer.begin(), std::min(answer.size(), s.buffer.size()), answer.begin());
      }
    } else {
      CancelIoEx(s.handle, &s.overlapped);
    }
    ReleaseSRWLockExclusive(&s.lock);
    return ok;
  }

 private:
  struct State {
    explicit State(HANDLE h) : handle(h), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~State() {
      CloseHandle(handle);
      if (done) CloseHandle(done);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void serve() {
      AcquireSRWLockExclusive(&lock);
      for (;;) {
        while (!stopping && started == finished) {
          SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        }
        if (stopping) break;
        // The buffer is this thread's while the transfer runs.
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done;
        ResetEvent(done);
        const DWORD length = static_cast<DWORD>(buffer.size());
        std::uint8_t* const data = buffer.data();
        const DWORD what = code;
        const bool read = reading;
        ReleaseSRWLockExclusive(&lock);
        BOOL result =
            read ? DeviceIoControl(handle, what, nullptr, 0, data, length, nullptr, &overlapped)
                 : DeviceIoControl(handle, what, data, length, nullptr, 0, nullptr, &overlapped);
        DWORD size = 0;
        if (!result && GetLastError() == ERROR_IO_PENDING) {
          result = GetOverlappedResult(handle, &overlapped, &size, TRUE);
        }
        AcquireSRWLockExclusive(&lock);
        ok = result != FALSE;
        finished = started;
        busy = false;
        WakeAllConditionVariable(&changed);
      }
      ReleaseSRWLockExclusive(&lock);
    }

    HANDLE handle;
    HANDLE done;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    bool stopping = false;
    bool busy = false;
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
    DWORD code = 0;
    bool reading = false;
    bool ok = false;
    std::vector<std::uint8_t> buffer;
    OVERLAPPED overlapped{};
  };

  std::shared_ptr<State> state_;
};

// Feature transfers through an overlapped handle of their own, each bounded
// by kFeatureTransferTimeoutMs; input reports through the reader's.
class Device final : public HidBackendDevice {
 public:
  Device(HANDLE handle, int featureLength, std::wstring path, int inputLength)
      : featureLength_(featureLength), features_(handle), input_(std::move(path), inputLength) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int FeatureReportByteLength() const override { return featureLength_; }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return features_.run(IOCTL_HID_SET_FEATURE, report, {});
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    return features_.run(IOCTL_HID_GET_FEATURE, report, report);
  }
  int readInput(std::span<std::uint8_t> buffer) override {
    return input_.read(buffer.data(), buffer.size());
  }
  void cancelInput() override { input_.cancel(); }

 private:
  int featureLength_;
  FeatureTransfers features_;
  InputReader input_;
};

// The four hex digits after `key` ("vid_", "pid_") in an interface path,
// for a device whose attributes cannot be read.
std::uint16_t idInPath(const std::wstring& path, const wchar_t* key) {
  std::wstring lower(path);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  const std::size_t at = lower.find(key);
  if (at == std::wstring::npos || at + 8 > lower.size()) return 0;
  const std::wstring digits = lower.substr(at + 4, 4);
  wchar_t* end = nullptr;
  const unsigned long value = std::wcstoul(digits.c_str(), &end, 16);
  return end == digits.c_str() + 4 ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

InterfaceOpener systemInterfaceOpener() {
  return [](const std::wstring& path, unsigned long& error) -> void* {
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = GetLastError();
    return nullptr;
  };
}

WindowsHidBackend::WindowsHidBackend() : opener_(systemInterfaceOpener()) {}

WindowsHidBackend::WindowsHidBackend(InterfaceOpener opener) : opener_(std::move(opener)) {}

WindowsHidBackend::~WindowsHidBackend() = default;

// The present interfaces of the HID class through SetupAPI, as the system
// lists them; vendor and product from the HID attributes, read through a
// handle without access rights, which the system grants for keyboards and
// mice too.
std::vector<HidInterfaceInfo> WindowsHidBackend::listInterfaces() {
  std::vector<HidInterfaceInfo> present;
  GUID hidClass{};
  HidD_GetHidGuid(&hidClass);
  HDEVINFO set =
      SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return present;
  std::set<std::string> seen;
  std::vector<std::uint8_t> detail;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof(entry);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &entry)) break;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    detail.assign(size, 0);
    auto* data = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail.data());
    data->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &entry, data, size, nullptr, nullptr)) continue;
    const std::wstring path(data->DevicePath);
    const std::string utf8 = narrow(path.c_str(), static_cast<int>(path.size()));
    if (utf8.empty() || !seen.insert(utf8).second) continue;

    HidInterfaceInfo info{utf8, utf8, idInPath(path, L"vid_"), idInPath(path, L"pid_")};
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof(attributes);
      if (HidD_GetAttributes(handle, &attributes)) {
        info.VendorID = attributes.VendorID;
        info.ProductID = attributes.ProductID;
      }
      CloseHandle(handle);
    }
    // The interface path names the device instance; a device plugged in
    // again is seen as new because the scan in between found it gone.
    present.push_back(std::move(info));
  }
  SetupDiDestroyDeviceInfoList(set);
  return present;
}

HidOpenResult WindowsHidBackend::open(const HidInterfaceInfo& info) {
  HidOpenResult result;
  const std::wstring path = widen(info.path);
  unsigned long error = 0;
  HANDLE handle = opener_(path, error);
  if (!handle) {
    // Another program holding the device exclusively, or a policy.
    result.accessDenied = error == ERROR_ACCESS_DENIED;
    result.error = describe(error);
    return result;
  }
  const Caps caps = readCaps(path);
  if (!caps.ok) {
    CloseHandle(handle);
    result.error = "its capabilities cannot be read";
    return result;
  }
  result.device = std::make_unique<Device>(handle, caps.feature, path, caps.input);
  return result;
}

}  // namespace zk::windows_hid
