// Serves a simulated HID device as a file that the kernel reaches through FUSE. One thread, in
// serve(), receives the kernel's requests and lets libfuse dispatch them to the static handlers,
// which take mutex_ and answer from the open file's report queue, the options or the device. Going
// the other way, the device's callbacks fill those queues and wake pollers; they run with mutex_
// already held, so they must not take it. A feature transfer that has to wait is parked in held_
// with its request, and serve() answers it once it is due. mount() must finish the session and the
// stop descriptor before the thread starts, and the destructor joins the thread before it takes
// them down.
#define FUSE_USE_VERSION 314
#include "fuse_hidraw_node.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

namespace zk::test {

namespace {

// The inode follows the attachment, not the name: with the root at 1, attachment 0 is inode 2 and
// attachment 1 is inode 3, even when both are called hidraw0.
constexpr fuse_ino_t kFirstNodeInode = FUSE_ROOT_ID + 1;
// hidraw keeps this many reports for a reader that does not read.
constexpr std::size_t kQueuedReports = 64;

std::string nodeName(int attachment) { return "hidraw" + std::to_string(attachment); }

struct stat attributes(fuse_ino_t inode) {
  struct stat st {};
  st.st_ino = inode;
  if (inode == FUSE_ROOT_ID) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    // Not a character device, though hidraw nodes are: the kernel would pass the opening of a
    // device node to the driver with that number, and the request would not come here.
    st.st_mode = S_IFREG | 0600;
    st.st_nlink = 1;
  }
  return st;
}

// The length is part of an ioctl's command number, so a feature transfer has no single value to
// compare with. Type, number and direction are compared and the size is left out, so that
// transfers of 25 and of 65 bytes both match.
bool isFeatureIoctl(unsigned command, unsigned number) {
  return _IOC_TYPE(command) == 'H' && _IOC_NR(command) == number &&
         _IOC_DIR(command) == (_IOC_WRITE | _IOC_READ);
}

}  // namespace

// The low-level operations; `fuse_req_userdata` is the node.
struct FuseHidrawNode::Handlers {
  static FuseHidrawNode& node(fuse_req_t request) {
    return *static_cast<FuseHidrawNode*>(fuse_req_userdata(request));
  }

  static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    FuseHidrawNode& self = node(request);
    std::lock_guard lock(self.mutex_);
    if (parent != FUSE_ROOT_ID || !self.present_ || name != nodeName(self.name_)) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = kFirstNodeInode + static_cast<fuse_ino_t>(self.attachment_);
    entry.attr = attributes(entry.ino);
    fuse_reply_entry(request, &entry);  // timeouts 0: a vanished node is seen at once
  }

  static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    const struct stat st = attributes(inode);
    fuse_reply_attr(request, &st, 0);
  }

  static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    FuseHidrawNode& self = node(request);
    std::lock_guard lock(self.mutex_);
    // The kernel may still hold an inode from an earlier lookup. After one replug the valid inode
    // is 3, and an open of inode 2 is refused even if the file name has stayed the same.
    if (!self.present_ || inode != kFirstNodeInode + static_cast<fuse_ino_t>(self.attachment_)) {
      fuse_reply_err(request, ENODEV);
      return;
    }
    if (self.options_.refuseOpen) {
      fuse_reply_err(request, EACCES);
      return;
    }
    // Handles count up and are not reused, so one handle stands for one open file. The attachment
    // noted with it is what attached() compares later.
    const std::uint64_t handle = self.nextFile_++;
    self.files_[handle].attachment = self.attachment_;
    info->fh = handle;
    info->direct_io = 1;  // every read reaches the server, with its own size
    info->nonseekable = 1;
    // A failed reply means that the open was interrupted and the caller has no file. No release
    // will follow for it, so the entry is dropped here.
    if (fuse_reply_open(request, info) != 0) self.files_.erase(handle);
  }

  static void release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    FuseHidrawNode& self = node(request);
    {
      std::lock_guard lock(self.mutex_);
      auto file = self.files_.find(info->fh);
      if (file != self.files_.end()) {
        if (file->second.poll) fuse_pollhandle_destroy(file->second.poll);
        self.files_.erase(file);
      }
    }
    fuse_reply_err(request, 0);
  }

  static void read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t, fuse_file_info* info) {
    FuseHidrawNode& self = node(request);
    std::lock_guard lock(self.mutex_);
    OpenFile& file = self.files_.at(info->fh);
    if (!file.reports.empty()) {
      // A report leaves the queue whole, whatever the size asked for: a 16-byte read of a 64-byte
      // report returns its first 16 bytes, and the other 48 are lost. As the queue is looked at
      // first, reports that came before an unplug can still be read after it.
      const std::vector<std::uint8_t> report = std::move(file.reports.front());
      file.reports.erase(file.reports.begin());
      fuse_reply_buf(request, reinterpret_cast<const char*>(report.data()),
                     std::min(size, report.size()));
    } else if (!self.attached(file)) {
      if (self.options_.removedRead == RemovedRead::EndOfFile) {
        fuse_reply_buf(request, nullptr, 0);
      } else {
        fuse_reply_err(request, EIO);
      }
    } else {
      fuse_reply_err(request, EAGAIN);
    }
  }

  static void poll(fuse_req_t request, fuse_ino_t, fuse_file_info* info, fuse_pollhandle* handle) {
    FuseHidrawNode& self = node(request);
    std::lock_guard lock(self.mutex_);
    OpenFile& file = self.files_.at(info->fh);
    // A handle comes along when the kernel wants to be told of changes. The node owns it and keeps
    // one for each open file, so the previous one is destroyed before it is replaced.
    if (handle) {
      if (file.poll) fuse_pollhandle_destroy(file.poll);
      file.poll = handle;
    }
    fuse_reply_poll(request, self.pollEvents(file));
  }

  static void ioctl(fuse_req_t request, fuse_ino_t, unsigned command, void*, fuse_file_info* info,
                    unsigned, const void* in, std::size_t inSize, std::size_t outSize) {
    FuseHidrawNode& self = node(request);
    std::lock_guard lock(self.mutex_);
    // Counted before the checks below, so refused commands count too. The key is the full command,
    // which counts feature transfers of different lengths apart.
    ++self.ioctls_[command];
    if (!self.attached(self.files_.at(info->fh))) {
      fuse_reply_err(request, ENODEV);
      return;
    }
    const std::size_t length = _IOC_SIZE(command);
    if (command == HIDIOCGRDESCSIZE) {
      const int size = static_cast<int>(self.options_.descriptor.size());
      fuse_reply_ioctl(request, 0, &size, sizeof size);
    } else if (command == HIDIOCGRDESC) {
      if (!self.options_.descriptorIoctl) {
        fuse_reply_err(request, EINVAL);
        return;
      }
      hidraw_report_descriptor descriptor{};
      descriptor.size = static_cast<std::uint32_t>(self.options_.descriptor.size());
      std::copy(self.options_.descriptor.begin(), self.options_.descriptor.end(), descriptor.value);
      fuse_reply_ioctl(request, 0, &descriptor, sizeof descriptor);
    } else if (command == HIDIOCGRAWINFO) {
      hidraw_devinfo devinfo{};
      devinfo.bustype = BUS_USB;
      // The kernel's fields are signed: 0xFF4D is stored as -179, and a reader gets 0xFF4D back by
      // casting to an unsigned 16-bit value.
      devinfo.vendor = static_cast<__s16>(self.options_.vendor);
      devinfo.product = static_cast<__s16>(self.options_.product);
      fuse_reply_ioctl(request, 0, &devinfo, sizeof devinfo);
    } else if ((isFeatureIoctl(command, 0x06) || isFeatureIoctl(command, 0x07)) &&
               inSize == length && outSize == length) {
      // HIDIOCSFEATURE(length), HIDIOCGFEATURE(length)
      std::vector<std::uint8_t> report(static_cast<const std::uint8_t*>(in),
                                       static_cast<const std::uint8_t*>(in) + length);
      const auto now = std::chrono::steady_clock::now();
      // The hang is looked at before the single hold, so a transfer that falls into a hang leaves
      // holdNext_ set for a later one.
      if (now < self.hangUntil_) {
        self.held_.push_back(
            {request, command, std::move(report), now + self.hangBound_, ETIMEDOUT});
        return;
      }
      if (self.holdNext_.count() > 0) {
        self.held_.push_back({request, command, std::move(report),
                              std::chrono::steady_clock::now() + self.holdNext_});
        self.holdNext_ = std::chrono::milliseconds(0);
        return;
      }
      self.answerFeature(request, command, std::move(report));
    } else {
      fuse_reply_err(request, ENOTTY);
    }
  }
};

// Replies to the request once on each path. Called with mutex_ held, from the ioctl handler at
// once or from answerDueTransfers() later; an unplug or input report the transfer sets off is
// therefore handled under the same lock.
void FuseHidrawNode::answerFeature(fuse_req_t request, unsigned command,
                                   std::vector<std::uint8_t> report) {
  const std::size_t length = report.size();
  if (isFeatureIoctl(command, 0x06)) {
    const bool sent =
        options_.setFeature ? options_.setFeature(report) : device_.SetFeature(report);
    if (sent) {
      fuse_reply_ioctl(request, static_cast<int>(length), report.data(), length);
    } else {
      fuse_reply_err(request, EPIPE);
    }
    return;
  }
  // A read: the device answers at most its report.
  const std::size_t answered =
      std::min(length, static_cast<std::size_t>(device_.FeatureReportByteLength()));
  // With 65 bytes asked for and a 25-byte report, the device sees 25 bytes and the ioctl returns
  // 25. The reply still carries all 65, the last 40 as the caller sent them.
  const std::span<std::uint8_t> answer(report.data(), answered);
  if (options_.getFeature ? options_.getFeature(answer) : device_.GetFeature(answer)) {
    fuse_reply_ioctl(request, static_cast<int>(answered), report.data(), length);
  } else {
    fuse_reply_err(request, EPIPE);
  }
}

// The delay runs from the arrival of the transfer, not from this call. A delay of zero takes back
// a hold not yet used.
void FuseHidrawNode::holdNextFeatureTransfer(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  holdNext_ = delay;
}

// The bound runs from each transfer's arrival: with a duration of 100 ms and a bound of 50 ms, one
// that comes after 90 ms fails at about 140 ms.
void FuseHidrawNode::hangFeatureTransfers(std::chrono::milliseconds duration,
                                          std::chrono::milliseconds bound) {
  std::lock_guard lock(mutex_);
  hangUntil_ = std::chrono::steady_clock::now() + duration;
  hangBound_ = bound;
}

std::size_t FuseHidrawNode::heldTransfers() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void FuseHidrawNode::answerDueTransfers() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // The whole list is walked because due times need not be in order: a short hold can be queued
  // behind a long one.
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    // A device gone meanwhile fails it, as any transfer after it went.
    if (it->error != 0) {
      fuse_reply_err(it->request, it->error);
    } else if (present_) {
      // This transfer may itself make the device go. removed() then clears present_, and transfers
      // after it in this pass get ENODEV.
      answerFeature(it->request, it->command, std::move(it->report));
    } else {
      fuse_reply_err(it->request, ENODEV);
    }
    it = held_.erase(it);
  }
}

std::unique_ptr<FuseHidrawNode> FuseHidrawNode::mount(sim::SimDevice& device, Options options,
                                                      std::string& whyNot) {
  // Tried first, while nothing has been created yet, to have a plain reason from errno.
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    whyNot = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    return nullptr;
  }
  ::close(fuse);

  std::unique_ptr<FuseHidrawNode> node(new FuseHidrawNode(device, std::move(options)));
  char directory[] = "/tmp/zk-hidraw-XXXXXX";
  if (!::mkdtemp(directory)) {
    whyNot = std::string("no mount directory: ") + std::strerror(errno);
    return nullptr;
  }
  node->directory_ = directory;

  fuse_lowlevel_ops operations{};
  operations.lookup = Handlers::lookup;
  operations.getattr = Handlers::getattr;
  operations.open = Handlers::open;
  operations.release = Handlers::release;
  operations.read = Handlers::read;
  operations.poll = Handlers::poll;
  operations.ioctl = Handlers::ioctl;
  char program[] = "zk-hidraw-node";
  char* argv[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  // The node's address becomes the user data that Handlers::node() reads back, so the node must
  // stay where it is while the session lives.
  node->session_ = fuse_session_new(&args, &operations, sizeof operations, node.get());
  fuse_opt_free_args(&args);  // the session may have copied them
  if (!node->session_) {
    whyNot = "fuse_session_new failed";
    return nullptr;
  }
  if (fuse_session_mount(node->session_, node->directory_.c_str()) != 0) {
    // Cleared as well as destroyed, since the destructor would otherwise unmount and destroy the
    // session again.
    fuse_session_destroy(node->session_);
    node->session_ = nullptr;
    whyNot = "mounting a FUSE file system at " + node->directory_ +
             " failed (libfuse's message above says why)";
    return nullptr;
  }
  node->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // Last, because serve() reads session_ and stopFd_ without the lock.
  node->server_ = std::thread(&FuseHidrawNode::serve, node.get());
  return node;
}

FuseHidrawNode::FuseHidrawNode(sim::SimDevice& device, Options options)
    : device_(device), options_(std::move(options)) {
  device_.onDisconnect = [this] { removed(); };
  device_.onInputReport = [this](std::span<const std::uint8_t> report) {
    queueReport(std::vector<std::uint8_t>(report.begin(), report.end()));
  };
}

// The order matters. Once the thread is joined, no handler runs, so the rest needs no lock. Held
// requests are answered while the connection still exists, poll handles go before their session,
// and the directory can be removed only after the unmount. Members a failed mount() left unset are
// skipped.
FuseHidrawNode::~FuseHidrawNode() {
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    server_.join();
  }
  for (const Held& held : held_) fuse_reply_err(held.request, ENODEV);
  held_.clear();
  if (session_) {
    // Closes the connection (whatever is still open fails from now on) and
    // detaches the mount.
    fuse_session_unmount(session_);
    for (auto& [handle, file] : files_) {
      if (file.poll) fuse_pollhandle_destroy(file.poll);
    }
    fuse_session_destroy(session_);
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  if (!directory_.empty()) ::rmdir(directory_.c_str());
  device_.onDisconnect = nullptr;
  device_.onInputReport = nullptr;
}

std::string FuseHidrawNode::path() const {
  std::lock_guard lock(mutex_);
  return directory_ + "/" + nodeName(name_);
}

// The attachment moves on in either case, the name only without `sameName`. From attachment 0 as
// hidraw0, replug(true) gives attachment 1 as hidraw0, and a plain replug() after the next unplug
// gives attachment 2 as hidraw1.
void FuseHidrawNode::replug(bool sameName) {
  std::lock_guard lock(mutex_);
  if (present_) return;
  device_.reconnect();
  ++attachment_;
  if (!sameName) ++name_;
  present_ = true;
}

int FuseHidrawNode::ioctls(unsigned command) const {
  std::lock_guard lock(mutex_);
  const auto found = ioctls_.find(command);
  return found == ioctls_.end() ? 0 : found->second;
}

void FuseHidrawNode::serve() {
  fuse_buf buffer{};
  for (;;) {
    pollfd watched[2] = {{fuse_session_fd(session_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int timeoutMs = -1;  // until a held transfer is due
    {
      // Held just to read the due times: waiting in poll with the lock would shut out
      // withDevice().
      std::lock_guard lock(mutex_);
      for (const Held& held : held_) {
        // Rounded up, so that 2.3 ms left waits 3 ms; rounded down, the last fraction would become
        // a timeout of 0 and the loop would spin. An overdue transfer gives 0 below, as a negative
        // timeout would wait without end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            held.due - std::chrono::steady_clock::now());
        const int ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
    const int ready = ::poll(watched, 2, timeoutMs);
    answerDueTransfers();
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    const int received = fuse_session_receive_buf(session_, &buffer);
    if (received == -EINTR || received == -EAGAIN) continue;
    if (received <= 0) break;  // the connection is gone
    // Runs the matching handler on this thread. The handlers lock mutex_ themselves, so it must be
    // free here.
    fuse_session_process_buf(session_, &buffer);
  }
  // libfuse allocates this memory on the first receive and reuses it for later ones; freeing it is
  // left to the caller.
  std::free(buffer.mem);
}

void FuseHidrawNode::removed() {
  // Set before the pollers are woken: a woken poll asks again, and pollEvents() must then report
  // the hang-up.
  present_ = false;
  for (auto& [handle, file] : files_) {
    if (file.poll) fuse_lowlevel_notify_poll(file.poll);
  }
  if (onRemoved) onRemoved();
}

void FuseHidrawNode::queueReport(std::vector<std::uint8_t> report) {
  for (auto& [handle, file] : files_) {
    if (!attached(file)) continue;
    // A full queue loses its oldest report: after 65 unread ones, numbers 2 to 65 remain.
    if (file.reports.size() == kQueuedReports) file.reports.erase(file.reports.begin());
    file.reports.push_back(report);
    if (file.poll) fuse_lowlevel_notify_poll(file.poll);
  }
}

unsigned FuseHidrawNode::pollEvents(const OpenFile& file) const {
  unsigned events = POLLOUT | POLLWRNORM;  // hidraw is always writable
  if (!file.reports.empty()) events |= POLLIN | POLLRDNORM;
  if (!attached(file)) {
    events |= POLLHUP;
    events |= options_.removedRead == RemovedRead::Error ? POLLERR : POLLIN | POLLRDNORM;
  }
  return events;
}

}  // namespace zk::test
