// Linux: walks /proc and sends SIGKILL itself; no shell, no waiting.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process_ender.h"

namespace zk {
namespace {

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Plain read(2): a process that exits while its /proc files are read makes
// the read fail with ESRCH, which std::ifstream turns into an exception.
std::string readAll(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The real user ID of a process, from the "Uid:" line of its status.
std::optional<uid_t> realUid(const std::string& procDir) {
  const std::string status = readAll(procDir + "/status");
  const std::size_t at = status.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  const char* digits = status.c_str() + at + 5;
  char* end = nullptr;
  const unsigned long uid = std::strtoul(digits, &end, 10);
  if (end == digits) return std::nullopt;
  return static_cast<uid_t>(uid);
}

// A process's name as the kernel keeps it (comm), and the last part of its
// argv[0], after '/' or '\': a Windows program under a compatibility layer
// shows its image name in one of the two.
bool processHasName(const std::string& procDir, std::string_view name) {
  std::string comm = readAll(procDir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (sameNameIgnoringCase(comm, name)) return true;

  const std::string cmdline = readAll(procDir + "/cmdline");
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  const std::size_t slash = argv0.find_last_of("/\\");
  const std::string_view base = slash == std::string::npos
                                    ? std::string_view(argv0)
                                    : std::string_view(argv0).substr(slash + 1);
  return sameNameIgnoringCase(base, name);
}

// A pidfd pins the process, so the checks and the signal concern the same
// one even if the ID is reused meanwhile. Older kernels have none: then
// the plain ID is used.
class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    gone_ = fd_ < 0 && errno == ESRCH;
#endif
  }
  ~ProcessHandle() {
    if (fd_ >= 0) close(fd_);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool gone() const { return gone_; }
  void kill() const {
#ifdef SYS_pidfd_send_signal
    if (fd_ >= 0) {
      if (syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0) return;
      if (errno != ENOSYS) return;
    }
#endif
    ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int fd_ = -1;
  bool gone_ = false;
};

}  // namespace

void endProcessesNamed(std::string_view name) {
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const pid_t self = getpid();
  const uid_t user = getuid();
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id <= 0) continue;
    const auto pid = static_cast<pid_t>(id);
    if (pid == self) continue;  // a copy of this program renamed so must not end itself

    const ProcessHandle handle(pid);
    if (handle.gone()) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (realUid(dir) != user) continue;
    if (!processHasName(dir, name)) continue;
    handle.kill();
  }
  closedir(proc);
}

}  // namespace zk
