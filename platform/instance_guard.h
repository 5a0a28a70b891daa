// One running copy per program file: the guard is named after the
// program's own path and held for the life of the copy. On Windows it is a
// named semaphore; elsewhere a lock that the system drops when the holder
// dies. Both are per user (per log-on on Windows).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zk {

// Longest name, in UTF-16 code units: a 256-unit path buffer with its
// terminating null.
inline constexpr std::size_t kGuardNameMaxUnits = 255;

// The guard's name for a program path: every "\" replaced by "/" (a
// Windows object name may not contain one), cut to its first 255 code
// units; nothing else changes.
std::u16string instanceGuardName(std::u16string_view path);

// The full path of the program file (platform code).
std::u16string programPath();

class InstanceGuard {
 public:
  // How long a start waits for a copy that is just ending.
  static constexpr int kWaitMs = 50;

  // Takes the guard for this program's own path.
  InstanceGuard();
  // Takes the guard of this name (already made by instanceGuardName).
  explicit InstanceGuard(std::u16string name);
  ~InstanceGuard();  // release()
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // False when another copy holds the guard, or it could not be made.
  bool acquired() const;
  // Also the title of the box that refuses a second copy.
  const std::u16string& name() const { return name_; }
  // Gives the guard back; idempotent.
  void release();

 private:
  struct Platform;  // the OS object, one definition a platform
  std::u16string name_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace zk
