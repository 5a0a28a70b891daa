/*
 * Tells a capture's format by its first four bytes and hands the bytes to that format's parser,
 * and sends packets to be written to the matching writer. Reading from disk is a separate step: a
 * caller first gets the bytes within a bound, then parses them, and keeps them alive while the
 * packets are in use. Refusals come back as no value, with the reason in `error`.
 */
#include "tools/capture/capture_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/capture/capture_bytes.h"
#include "tools/capture/capture_formats.h"

namespace zk::capture {

std::string linkTypeName(std::uint32_t linkType) {
  switch (linkType) {
    case kLinkUsbPcap: return "USBPcap";
    case kLinkLinuxUsb: return "usbmon";
    case kLinkLinuxUsbMmapped: return "usbmon (mmapped)";
    default: return "link type " + std::to_string(linkType);
  }
}

std::optional<CaptureFile> parseCaptureFile(std::span<const std::uint8_t> bytes,
                                            std::string& error) {
  // Reader checks no bounds, so the four bytes of the magic must be there before it reads them.
  if (bytes.size() < 4) {
    error = "not a pcap or pcapng file (" + std::to_string(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  const std::uint32_t magic = Reader{bytes}.u32(0);
  // A pcapng section header's type reads the same in either byte order, so one comparison is
  // enough.
  if (magic == kPcapngSectionHeader) return parsePcapng(bytes, error);
  if (pcapMagic(magic)) return parsePcap(bytes, error);
  error = "not a pcap or pcapng file (it starts with neither's magic number)";
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> readBoundedFile(const std::string& path,
                                                         std::uint64_t limit, std::string& error) {
  namespace fs = std::filesystem;
  if (path.empty()) {
    error = "the file's name is empty";
    return std::nullopt;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Comes before the test of `ec`, which a missing path may set too: the system's message would
  // then replace this one.
  if (status.type() == fs::file_type::not_found) {
    error = path + ": no such file";
    return std::nullopt;
  }
  if (ec) {
    error = path + ": " + ec.message();
    return std::nullopt;
  }
  if (fs::is_directory(status)) {
    error = path + ": a folder, not a file";
    return std::nullopt;
  }
  // Refused before the open below, which on a FIFO could wait for a writer without end.
  if (!fs::is_regular_file(status)) {
    error = path + ": not a regular file (a FIFO, a socket or a device)";
    return std::nullopt;
  }
  const auto over = [&] {
    error = path + ": larger than the bound of " +
            (limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB"
                                 : std::to_string(limit) + " bytes");
    return std::nullopt;
  };
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = path + ": " + ec.message();
    return std::nullopt;
  }
  // Checked before the buffer is allocated, so that the bound limits memory too.
  if (size > limit) return over();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  // Read to the end, never past the bound: the file may have grown.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto got = static_cast<std::size_t>(file.gcount());
  // With a limit and size of 100, the buffer holds 101 bytes; a 101st byte read means the file
  // grew past the bound.
  if (got > size && got > limit) return over();
  // Not `!file`: asking for one byte more than the size normally ends in eofbit and failbit, which
  // is no error here.
  if (file.bad()) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  bytes.resize(got);
  return bytes;
}

std::vector<std::uint8_t> writeCaptureFile(FileFormat format, std::uint32_t linkType,
                                           const std::vector<OutPacket>& packets) {
  return format == FileFormat::Pcap ? writePcap(linkType, packets) : writePcapng(linkType, packets);
}

}  // namespace zk::capture
