// Linux: flock on one file in the runtime folder; the system drops it with
// the last descriptor, so a copy that died holds nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/device_lock.h"
#include "platform/linux/runtime_dir.h"

namespace zk {

struct DeviceLock::Platform {
  int fd = -1;
};

DeviceLock::DeviceLock(Kind kind) : platform_(std::make_unique<Platform>()) {
  const std::string dir = linux_system::runtimeDir();
  if (dir.empty()) return;  // no place for the lock: as if another copy held it
  const int fd = ::open((dir + "/zk19-updater-devices.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const int operation = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int taken;
  do {
    taken = ::flock(fd, operation);
  } while (taken != 0 && errno == EINTR);
  if (taken == 0) {
    platform_->fd = fd;
  } else {
    ::close(fd);
  }
}

DeviceLock::~DeviceLock() {
  if (platform_->fd >= 0) ::close(platform_->fd);
}

bool DeviceLock::acquired() const { return platform_->fd >= 0; }

}  // namespace zk
