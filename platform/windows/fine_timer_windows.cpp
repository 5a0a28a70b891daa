// The fine timer on winmm's multimedia timer, as Qt's precise timers are,
// but its expiries reach the user-interface thread as a message to a
// message-only window of its own, which Qt's event loop dispatches: no
// event is allocated for each, and arming it registers nothing with Qt.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include <atomic>
#include <utility>

#include "platform/fine_timer.h"

namespace zk {
namespace {

constexpr UINT kExpired = WM_APP + 0x19;
constexpr wchar_t kClassName[] = L"zk19FineTimer";

class WinmmTimer final : public FineTimer::Native {
 public:
  WinmmTimer(HWND window, std::function<void()> expired)
      : window_(window), expired_(std::move(expired)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~WinmmTimer() override {
    disarm();
    DestroyWindow(window_);
  }
  WinmmTimer(const WinmmTimer&) = delete;
  WinmmTimer& operator=(const WinmmTimer&) = delete;

  bool arm(int intervalMs) override {
    disarm();
    // Messages of an earlier arming still queued are not this one's.
    generation_.fetch_add(1);
    pending_ = false;
    id_ = timeSetEvent(static_cast<UINT>(intervalMs), 1, &WinmmTimer::tick,
                       reinterpret_cast<DWORD_PTR>(this),
                       TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    return id_ != 0;
  }
  void disarm() override {
    // Synchronous: no tick runs after it.
    if (id_ != 0) timeKillEvent(std::exchange(id_, 0));
    generation_.fetch_add(1);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kExpired) return DefWindowProcW(window, message, wParam, lParam);
    auto* self = reinterpret_cast<WinmmTimer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && wParam == self->generation_.load()) {
      self->pending_ = false;
      self->expired_();
    }
    return 0;
  }

 private:
  // On winmm's timer thread.
  static void CALLBACK tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* self = reinterpret_cast<WinmmTimer*>(user);
    // One expiry waits at a time, as a QTimer's: a busy thread gets no
    // backlog of them.
    if (self->pending_.exchange(true)) return;
    PostMessageW(self->window_, kExpired, self->generation_.load(), 0);
  }

  HWND window_;
  std::function<void()> expired_;
  UINT id_ = 0;
  std::atomic<WPARAM> generation_{0};
  std::atomic<bool> pending_{false};
};

bool registerClass(HINSTANCE instance) {
  static const bool registered = [instance] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WinmmTimer::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  return registered;
}

}  // namespace

std::unique_ptr<FineTimer::Native> makeNativeTimer(std::function<void()> expired) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!registerClass(instance)) return nullptr;
  HWND window =
      CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!window) return nullptr;
  return std::make_unique<WinmmTimer>(window, std::move(expired));
}

}  // namespace zk
