// The Windows back end on the system it runs on (no device of ours there):
// it lists what is present, opens nothing that is not, and says why in
// UTF-8.
#include <gtest/gtest.h>
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "hid/hid_controller.h"
#include "notification_log.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "platform/windows/windows_hid_backend.h"

namespace zk::windows_hid {
namespace {

bool validUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += length;
  }
  return true;
}

TEST(WindowsBackendTest, ScansThisSystemAndReportsEachPresentInterfaceOnce) {
  WindowsHidBackend backend;
  test::NotificationLog events;
  sim::ManualDispatcher ui;
  HidController controller(backend, events, ui);
  const auto present = backend.listInterfaces();
  // Every system has HID interfaces: wine its own mouse and keyboard.
  ASSERT_FALSE(present.empty());

  controller.requestStartupScan();
  ui.drain();
  EXPECT_EQ(events.arrivals + events.errors, static_cast<int>(present.size()));
  EXPECT_EQ(events.removals, 0);
  EXPECT_EQ(events.changes, 1);
  for (const auto& info : present) {
    EXPECT_FALSE(info.path.empty());
    EXPECT_NE(info.VendorID, 0) << info.path;
  }
}

TEST(WindowsBackendTest, AnAbsentInterfaceOpensToNothingWithTheSystemsReasonInUtf8) {
  WindowsHidBackend backend;
  const HidInterfaceInfo absent{"absent", "\\\\?\\hid#vid_ff4d&pid_f522#0#{absent}", 0xFF4D,
                                0xF522};
  const HidOpenResult result = backend.open(absent);
  EXPECT_EQ(result.device, nullptr);
  EXPECT_FALSE(result.accessDenied);
  ASSERT_FALSE(result.error.empty());
  EXPECT_TRUE(validUtf8(result.error)) << result.error;
  EXPECT_NE(result.error.back(), '\n') << result.error;
  EXPECT_NE(result.error.back(), '\r');
}

// An interface the system will not open for its transfers: refused for
// lack of access (another program holds it exclusively, a policy) is told
// as such, any other failure is not; the system's reason comes in UTF-8
// either way, and nothing is opened.
TEST(WindowsBackendTest, ARefusedOpenIsToldAsAccessDeniedAndNoOtherFailureIs) {
  struct Case {
    const char* what;
    unsigned long error;
    bool denied;
  };
  const Case cases[] = {
      {"access denied", ERROR_ACCESS_DENIED, true},
      {"sharing violation", ERROR_SHARING_VIOLATION, false},
      {"gone", ERROR_FILE_NOT_FOUND, false},
  };
  const std::vector<HidInterfaceInfo> present = WindowsHidBackend().listInterfaces();
  ASSERT_FALSE(present.empty());
  for (const Case& c : cases) {
    std::vector<std::wstring> asked;
    WindowsHidBackend backend([&](const std::wstring& path, unsigned long& error) -> void* {
      asked.push_back(path);
      error = c.error;
      return nullptr;
    });
    const HidOpenResult result = backend.open(present.front());
    EXPECT_EQ(result.device, nullptr) << c.what;
    EXPECT_EQ(result.accessDenied, c.denied) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
    EXPECT_TRUE(validUtf8(result.error)) << c.what << ": " << result.error;
    EXPECT_EQ(asked.size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace zk::windows_hid
