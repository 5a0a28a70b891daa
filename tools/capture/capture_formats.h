// The two file formats, one file each (capture_pcap.cpp,
// capture_pcapng.cpp), behind parseCaptureFile and writeCaptureFile.
// Inside the capture library only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/capture/capture_file.h"

namespace zk::capture {

// pcap's magic numbers, as read little-endian: the file's byte order and
// the unit of its times.
struct PcapMagic {
  std::uint32_t magic;
  bool big;
  bool nanoseconds;
};
inline constexpr PcapMagic kPcapMagics[] = {
    {0xa1b2c3d4, false, false},
    {0xd4c3b2a1, true, false},
    {0xa1b23c4d, false, true},
    {0x4d3cb2a1, true, true},
};
// The magic's meaning; none for a number that is no pcap magic.
inline const PcapMagic* pcapMagic(std::uint32_t magic) {
  for (const PcapMagic& known : kPcapMagics)
    if (known.magic == magic) return &known;
  return nullptr;
}

// The type of pcapng's section header block, which opens the file: the same
// in either byte order.
inline constexpr std::uint32_t kPcapngSectionHeader = 0x0A0D0D0A;

// The snapshot length of the files written here.
inline constexpr std::uint32_t kSnapLength = 65535;

std::optional<CaptureFile> parsePcap(std::span<const std::uint8_t> bytes, std::string& error);
std::optional<CaptureFile> parsePcapng(std::span<const std::uint8_t> bytes, std::string& error);

std::vector<std::uint8_t> writePcap(std::uint32_t linkType, const std::vector<OutPacket>& packets);
std::vector<std::uint8_t> writePcapng(std::uint32_t linkType,
                                      const std::vector<OutPacket>& packets);

}  // namespace zk::capture
