// The texts the attachment of the device shows, which more than one place
// uses: the log's attach and detach lines, and the start of the window
// title with the carried firmware's version.
#pragma once

#include <string>

namespace zk {

// The model designation in the attach and detach lines.
inline constexpr const char* ModelNumber = "19";

inline std::string AttachLine() { return std::string("Квелон ЗК-") + ModelNumber + " подключен"; }
inline std::string DetachLine() { return std::string("Квелон ЗК-") + ModelNumber + " отключен"; }
// `imageVersion`: the version of the carried firmware.
inline std::string TitlePrefix(const std::string& imageVersion) {
  return "Прошивка версии " + imageVersion;
}

}  // namespace zk
