#include "platform/linux/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zk::linux_system {
namespace {

// A private directory: ours, a real directory (no link), no access for
// group or others.
bool isPrivateDir(const std::string& dir) {
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::string runtimeDir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    const std::string dir(runtime);
    if (!dir.empty() && dir.front() == '/' && isPrivateDir(dir)) return dir;
  }
  const std::string dir = "/tmp/zk19-updater-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateDir(dir) ? dir : std::string();
}

}  // namespace zk::linux_system
