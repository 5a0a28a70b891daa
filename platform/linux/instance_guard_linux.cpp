// Linux: an advisory lock (flock) on a file in the user's runtime
// directory, named after a hash of the guard's name. The system drops the
// lock with the last descriptor, so a copy that died holds nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>

#include "platform/instance_guard.h"
#include "platform/linux/runtime_dir.h"

namespace zk {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(5);

// FNV-1a over the name's code units, little-endian.
std::uint64_t nameHash(const std::u16string& name) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (char16_t unit : name) {
    for (int shift : {0, 8}) {
      hash ^= static_cast<std::uint8_t>(unit >> shift);
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

}  // namespace

std::u16string programPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      // File names are bytes; Qt decodes them the way the rest of the
      // program shows them (UTF-8). Usable before the application exists.
      return QFile::decodeName(QByteArray(buffer.data(), static_cast<qsizetype>(n)))
          .toStdU16String();
    }
    buffer.resize(buffer.size() * 2);
  }
}

struct InstanceGuard::Platform {
  int fd = -1;
};

InstanceGuard::InstanceGuard(std::u16string name)
    : name_(std::move(name)), platform_(std::make_unique<Platform>()) {
  const std::string dir = linux_system::runtimeDir();
  if (dir.empty()) return;  // no place for the lock: as if another copy ran
  char file[64];
  std::snprintf(file, sizeof file, "/zk19-updater-%016llx.lock",
                static_cast<unsigned long long>(nameHash(name_)));
  const int fd = open((dir + file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;

  // A copy that is just ending may still hold it for a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      platform_->fd = fd;
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  close(fd);
}

InstanceGuard::~InstanceGuard() { release(); }

bool InstanceGuard::acquired() const { return platform_ && platform_->fd >= 0; }

void InstanceGuard::release() {
  if (!acquired()) return;
  close(platform_->fd);  // drops the lock
  platform_->fd = -1;
}

}  // namespace zk
