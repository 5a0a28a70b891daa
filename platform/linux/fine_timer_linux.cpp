// The fine timer on a timerfd, watched by the event loop: arming and
// disarming it is one system call each, and its expiries wake the loop's
// poll at once.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <ctime>
#include <utility>

#include "platform/fine_timer.h"

namespace zk {
namespace {

class TimerFd final : public FineTimer::Native {
 public:
  TimerFd(int fd, std::function<void()> expired)
      : fd_(fd), notifier_(fd, QSocketNotifier::Read), expired_(std::move(expired)) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readable(); });
  }
  ~TimerFd() override {
    notifier_.setEnabled(false);
    ::close(fd_);
  }
  TimerFd(const TimerFd&) = delete;
  TimerFd& operator=(const TimerFd&) = delete;

  bool arm(int intervalMs) override {
    const timespec period{.tv_sec = intervalMs / 1000, .tv_nsec = (intervalMs % 1000) * 1'000'000L};
    const itimerspec every{.it_interval = period, .it_value = period};
    // Setting it also forgets the expiries not read yet.
    return ::timerfd_settime(fd_, 0, &every, nullptr) == 0;
  }
  void disarm() override {
    const itimerspec off{};
    ::timerfd_settime(fd_, 0, &off, nullptr);
  }

 private:
  void readable() {
    // Expiries missed while the thread was busy come as one, as a QTimer's.
    std::uint64_t expiries = 0;
    if (::read(fd_, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries)) return;
    expired_();
  }

  int fd_;
  QSocketNotifier notifier_;
  std::function<void()> expired_;
};

}  // namespace

std::unique_ptr<FineTimer::Native> makeNativeTimer(std::function<void()> expired) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<TimerFd>(fd, std::move(expired));
}

}  // namespace zk
