// The programs under wine talk to wine_hid_host, which serves the device,
// through files in the folder ZK_WINE_HID_CONTROL: a request is written to
// "command" (whole, by a rename) and answered in "reply".
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace zk::test {

// One request to the host; its reply, or none within 20 s.
inline std::optional<std::string> askWineHidHost(const std::string& command) {
  namespace fs = std::filesystem;
  const fs::path control = std::getenv("ZK_WINE_HID_CONTROL");
  std::ofstream(control / "command.tmp") << command << "\n";
  fs::rename(control / "command.tmp", control / "command");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code error;
    if (fs::exists(control / "reply", error)) {
      std::string reply;
      std::getline(std::ifstream(control / "reply"), reply);
      fs::remove(control / "reply", error);
      return reply;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

}  // namespace zk::test
