// The texts that name the device's model: the log's attach and detach
// lines, and the window title's two forms with the carried firmware's
// version.
#pragma once

#include <string>

namespace zk {

// The model designation in the texts.
inline constexpr const char* kModelNumber = "19";

inline std::string AttachLine() { return std::string("Квелон ЗК-") + kModelNumber + " подключен"; }
inline std::string DetachLine() { return std::string("Квелон ЗК-") + kModelNumber + " отключен"; }
// The window's title from its start, and once a device has been announced;
// `imageVersion`: the version of the carried firmware.
inline std::string StartTitle(const std::string& imageVersion) {
  return "Прошивка версии " + imageVersion + " для ЗК" + kModelNumber + " ";
}
inline std::string AttachedTitle(const std::string& imageVersion) {
  return "Прошивка версии " + imageVersion + " для квелон ЗК-" + kModelNumber;
}

}  // namespace zk
