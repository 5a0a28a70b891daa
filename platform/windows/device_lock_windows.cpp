// Windows: a named semaphore of kWindowSlots units (no namespace prefix,
// so per log-on session); a window takes one unit, the command line all of
// them, each without waiting. The system gives a dead holder's units back
// with its last handle only when the semaphore goes; a holder that dies
// keeps its units until then, as it keeps its guard.
#include <windows.h>

#include "platform/device_lock.h"

namespace zk {

struct DeviceLock::Platform {
  HANDLE semaphore = nullptr;
  LONG held = 0;
};

DeviceLock::DeviceLock(Kind kind) : platform_(std::make_unique<Platform>()) {
  platform_->semaphore =
      CreateSemaphoreW(nullptr, kWindowSlots, kWindowSlots, L"zk19-updater-devices");
  if (!platform_->semaphore) return;
  const LONG wanted = kind == Kind::Shared ? 1 : kWindowSlots;
  while (platform_->held < wanted &&
         WaitForSingleObject(platform_->semaphore, 0) == WAIT_OBJECT_0) {
    ++platform_->held;
  }
  if (platform_->held < wanted) {
    if (platform_->held > 0) ReleaseSemaphore(platform_->semaphore, platform_->held, nullptr);
    platform_->held = 0;
  }
}

DeviceLock::~DeviceLock() {
  if (!platform_->semaphore) return;
  if (platform_->held > 0) ReleaseSemaphore(platform_->semaphore, platform_->held, nullptr);
  CloseHandle(platform_->semaphore);
}

bool DeviceLock::acquired() const { return platform_->held > 0; }

}  // namespace zk
