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
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <string>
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

// The handle of an interface's feature transfers and what its transfer
// thread (hid/transfer_thread.h) learns of it. The thread is needed where
// the system blocks the caller until the driver has dealt with the
// request, overlapped handle or not (wine does, while its HID driver waits
// for the device); elsewhere an overlapped transfer that is cancelled
// after its bound ends at once.
struct FeatureHandle {
  explicit FeatureHandle(HANDLE h) : handle(h), done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~FeatureHandle() {
    CloseHandle(handle);
    if (done) CloseHandle(done);
  }
  FeatureHandle(const FeatureHandle&) = delete;
  FeatureHandle& operator=(const FeatureHandle&) = delete;

  // IOCTL_HID_SET_FEATURE with `buffer`, or IOCTL_HID_GET_FEATURE into it
  // (the report ID carried in), as hid.dll makes them.
  TransferEnd transfer(bool reading, std::vector<std::uint8_t>& buffer) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    ResetEvent(done);
    const DWORD length = static_cast<DWORD>(buffer.size());
    BOOL result = reading ? DeviceIoControl(handle, IOCTL_HID_GET_FEATURE, nullptr, 0,
                                            buffer.data(), length, nullptr, &overlapped)
                          : DeviceIoControl(handle, IOCTL_HID_SET_FEATURE, buffer.data(), length,
                                            nullptr, 0, nullptr, &overlapped);
    DWORD size = 0;
    if (!result && GetLastError() == ERROR_IO_PENDING) {
      result = GetOverlappedResult(handle, &overlapped, &size, TRUE);
    }
    if (result) return TransferEnd::Done;
    const DWORD error = GetLastError();
    lastError.store(error);
    // The handle of a device that has gone: Windows' words, and wine's
    // (STATUS_DELETE_PENDING, which no transfer on a handle opened for
    // reading and writing gets otherwise).
    if (error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_ACCESS_DENIED) {
      return TransferEnd::Gone;
    }
    if (error == ERROR_SEM_TIMEOUT) return TransferEnd::TimedOut;
    return TransferEnd::Failed;
  }

  const HANDLE handle;
  const HANDLE done;
  std::atomic<DWORD> lastError{ERROR_SUCCESS};
};

// Feature transfers through an overlapped handle of their own on the
// device's transfer thread, each waited for at most its bound and then
// cancelled; input reports through the reader's.
class Device final : public HidBackendDevice {
 public:
  Device(HANDLE handle, int featureLength, std::wstring path, int inputLength,
         TransferBounds bounds, const IoCanceller& cancel)
      : featureLength_(featureLength),
        handle_(std::make_shared<FeatureHandle>(handle)),
        input_(std::move(path), inputLength),
        transfers_(
            bounds,
            [feature = handle_](bool reading, std::vector<std::uint8_t>& buffer) {
              return feature->transfer(reading, buffer);
            },
            [feature = handle_, cancel] { cancel(feature->handle); }, nullptr) {
  }  // the handle closes with the last owner of handle_
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int FeatureReportByteLength() const override { return featureLength_; }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    return transfers_.run(report, {}) == TransferEnd::Done;
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    return transfers_.run(report, report) == TransferEnd::Done;
  }
  int readInput(std::span<std::uint8_t> buffer) override {
    return input_.read(buffer.data(), buffer.size());
  }
  void cancelInput() override { input_.cancel(); }
  bool gone() const override { return transfers_.gone(); }
  std::string lastError() const override {
    const DWORD error = handle_->lastError.load();
    return error == ERROR_SUCCESS ? std::string() : std::to_string(error);
  }

 private:
  int featureLength_;
  std::shared_ptr<FeatureHandle> handle_;
  InputReader input_;
  // Last: it goes first, cancelling a transfer still running.
  TransferThread transfers_;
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

IoCanceller systemIoCanceller() {
  return [](void* handle) { return CancelIoEx(handle, nullptr) != FALSE; };
}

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

WindowsHidBackend::WindowsHidBackend() : WindowsHidBackend(systemInterfaceOpener()) {}

WindowsHidBackend::WindowsHidBackend(InterfaceOpener opener)
    : WindowsHidBackend(std::move(opener), systemIoCanceller()) {}

WindowsHidBackend::WindowsHidBackend(InterfaceOpener opener, IoCanceller cancel,
                                     TransferBounds bounds)
    : opener_(std::move(opener)), cancel_(std::move(cancel)), bounds_(bounds) {}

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
  result.device =
      std::make_unique<Device>(handle, caps.feature, path, caps.input, bounds_, cancel_);
  return result;
}

}  // namespace zk::windows_hid
