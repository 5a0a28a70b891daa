#include "platform/windows/windows_hid_backend.h"

// clang-format off
#include <windows.h>
// MinGW's HID headers declare the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on
#include <hidapi.h>

#include "platform/hidapi_device.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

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

// Why hidapi could not open the interface, as a Windows error code.
DWORD openError(const std::wstring& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return ERROR_SUCCESS;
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

}  // namespace

WindowsHidBackend::WindowsHidBackend() { hidapi::useLibrary(); }

WindowsHidBackend::~WindowsHidBackend() { hidapi::releaseLibrary(); }

std::vector<HidInterfaceInfo> WindowsHidBackend::listInterfaces() {
  std::vector<HidInterfaceInfo> present;
  hid_device_info* list = hid_enumerate(0, 0);
  std::set<std::string> seen;
  for (hid_device_info* info = list; info; info = info->next) {
    if (!info->path || !seen.insert(info->path).second) continue;
    // The interface path names the device instance; a device plugged in
    // again is seen as new because the scan in between found it gone.
    present.push_back({info->path, info->path, info->vendor_id, info->product_id});
  }
  hid_free_enumeration(list);
  return present;
}

HidOpenResult WindowsHidBackend::open(const HidInterfaceInfo& info) {
  HidOpenResult result;
  const std::wstring path = widen(info.path);
  hid_device* device = hid_open_path(info.path.c_str());
  if (!device) {
    const DWORD error = openError(path);
    result.accessDenied = error == ERROR_ACCESS_DENIED;
    result.error = error == ERROR_SUCCESS ? "hidapi cannot open it" : describe(error);
    return result;
  }
  const Caps caps = readCaps(path);
  if (!caps.ok) {
    hid_close(device);
    result.error = "its capabilities cannot be read";
    return result;
  }
  result.device =
      std::make_unique<hidapi::Device<InputReader>>(device, caps.feature, path, caps.input);
  return result;
}

}  // namespace zk::windows_hid
