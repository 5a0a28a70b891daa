// The SHA-256 that names an image (in a record's header, in --version):
// Qt's, computed here once for every program, test and benchmark. The HID
// layer takes it as given and stays free of Qt.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zk {

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace zk
