// Linux: isatty, and the signals of an interrupt (SIGINT, SIGTERM, and
// SIGHUP when the terminal goes) turned into a byte on a pipe, which a
// thread of its own waits for: a signal handler may do nothing else.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/console.h"

namespace zk {
namespace {

int wakeFd = -1;

void signalled(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd, &byte, 1);
  errno = saved;
}

}  // namespace

bool prepareConsoleOutput() { return ::isatty(STDOUT_FILENO) == 1; }

void onConsoleInterrupt(std::function<void()> interrupted) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  wakeFd = fds[1];
  std::thread([read = fds[0], interrupted = std::move(interrupted)] {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(read, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      interrupted();
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = signalled;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A terminal gone takes the output with it: a write must fail, not end us.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace zk
