// Runs a test program in a PID namespace of its own, with a /proc that
// shows only that namespace:
//   own_pid_namespace PROGRAM [ARGUMENTS]
// The tests that start the program, or end processes by name, end every
// process of this user named "Qelvar.exe": there they can end nothing but
// their own, however many test runs share the machine. Its exit status is
// the program's (128 + the signal that ended it).
//
// Root makes the namespaces directly; anyone else through a user namespace
// that maps only the caller's own user and group, so that the program sees
// the same identity either way.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

bool enterNamespaces() {
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) == 0) return true;
  const int asRoot = errno;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "own_pid_namespace: no PID namespace: %s, and %s in a user namespace\n",
                 std::strerror(asRoot), std::strerror(errno));
    return false;
  }
  const std::string self = "/proc/self/";
  return writeFile(self + "uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         writeFile(self + "setgroups", "deny") &&
         writeFile(self + "gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Process 1 of the namespace: mounts its /proc, starts the program and
// reaps every orphan until the program has ended; the kernel then ends
// whatever is left in the namespace.
[[noreturn]] void init(char** program) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // the namespace goes with its launcher
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    std::fprintf(stderr, "own_pid_namespace: /proc not mounted: %s\n", std::strerror(errno));
    _exit(1);
  }
  const pid_t child = fork();
  if (child < 0) _exit(1);
  if (child == 0) {
    execvp(program[0], program);
    std::fprintf(stderr, "own_pid_namespace: %s: %s\n", program[0], std::strerror(errno));
    _exit(127);
  }
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended == child) _exit(statusCode(status));
    if (ended < 0 && errno != EINTR) _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: own_pid_namespace PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  if (!enterNamespaces()) return 1;
  const pid_t first = fork();
  if (first < 0) return 1;
  if (first == 0) init(argv + 1);
  int status = 0;
  while (waitpid(first, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return statusCode(status);
}
