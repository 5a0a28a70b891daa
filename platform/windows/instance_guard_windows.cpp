// Windows: a named semaphore (no namespace prefix, so per log-on session),
// initial and maximum count 1, taken with a 50 ms wait.
#include <windows.h>

#include <iterator>
#include <string>

#include "platform/instance_guard.h"

namespace zk {

std::u16string programPath() {
  // A 256-unit buffer: a longer path comes back cut to 255 units.
  wchar_t buffer[kGuardNameMaxUnits + 1] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  // A cut path comes back with the buffer's size, its last unit the null.
  const std::size_t units = n < std::size(buffer) ? n : kGuardNameMaxUnits;
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), units);
}

struct InstanceGuard::Platform {
  HANDLE semaphore = nullptr;
  LONG releaseCount = 0;  // 1 once this copy holds it
};

InstanceGuard::InstanceGuard(std::u16string name)
    : name_(std::move(name)), platform_(std::make_unique<Platform>()) {
  const std::wstring wide(name_.begin(), name_.end());
  platform_->semaphore = CreateSemaphoreW(nullptr, 1, 1, wide.c_str());
  if (!platform_->semaphore) return;
  if (WaitForSingleObject(platform_->semaphore, kWaitMs) == WAIT_OBJECT_0) {
    platform_->releaseCount = 1;
  }
}

InstanceGuard::~InstanceGuard() { release(); }

bool InstanceGuard::acquired() const { return platform_ && platform_->releaseCount == 1; }

void InstanceGuard::release() {
  if (!platform_ || !platform_->semaphore) return;
  if (platform_->releaseCount > 0)
    ReleaseSemaphore(platform_->semaphore, platform_->releaseCount, nullptr);
  CloseHandle(platform_->semaphore);
  platform_->semaphore = nullptr;
  platform_->releaseCount = 0;
}

}  // namespace zk
