// zk19-capture: a USB capture (Wireshark's pcap or pcapng, USBPcap or
// usbmon) as a record of the device's session, and a record as a capture
// (docs/record-format.md, "USB captures").
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hid/hid_record.h"
#include "tools/capture/capture_file.h"
#include "tools/capture/capture_record.h"

namespace {

// Converts between a USB capture and a session record from the command line. main sorts the words
// after the command into paths and options, and the chosen command checks them before it reads a
// file. Import and export then run alike: the two paths are compared, the input is read, the
// result is built whole in memory, and only then is the output opened, so a refused conversion
// leaves an existing output as it was. Errors go to stderr and set the exit status: 1 for a file
// or conversion that failed, 2 for a wrong command line.
constexpr const char* kUsage =
    "usage: zk19-capture import CAPTURE RECORD [--device=BUS.ADDRESS] [--keep-serial]\n"
    "                           [--image-sha256=HEX]\n"
    "       zk19-capture export RECORD CAPTURE --link=usbpcap|usbmon|usbmon-mmapped\n"
    "                           [--format=pcapng|pcap]\n"
    "Imports a USB capture of the ZK19 (pcap or pcapng; USBPcap or Linux usbmon) as a\n"
    "record of its session, or exports a record as such a capture.\n"
    "  --device=BUS.ADDRESS  the device to take, when the capture holds several\n"
    "  --keep-serial         keep the serial number's answer (masked otherwise)\n"
    "  --image-sha256=HEX    the image the session updated with, for a strict replay\n"
    "  --link=TYPE           the capture's link type: USBPcap (249), usbmon (189) or\n"
    "                        usbmon with its 64-byte header (220)\n"
    "  --format=FORMAT       pcapng (the default) or pcap\n";

int refuse(const std::string& line) {
  std::fprintf(stderr, "zk19-capture: %s\n", line.c_str());
  return 1;
}

int usage(const std::string& line) {
  std::fprintf(stderr, "zk19-capture: %s (see --help)\n", line.c_str());
  return 2;
}

// Opening with "wb" empties an existing file at once, so callers pass finished content only; a
// write that fails midway can leave a partial file.
bool writeFile(const std::string& path, const void* data, std::size_t size, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": cannot be written";
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, file) == size;
  // fclose stands first in the condition so that it runs even after a short fwrite. Its result
  // counts too: buffered bytes may go out only here, so a full disk may show only now.
  if (std::fclose(file) != 0 || !ok) {
    error = path + ": cannot be written whole";
    return false;
  }
  return true;
}

// The same file through another name or a link.
bool sameFile(const std::string& a, const std::string& b) {
  // With `ec`, a path that does not exist gives false instead of an exception, so an output yet to
  // be created passes as a different file.
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

struct Arguments {
  std::vector<std::string> positional;
  // Kept in the order given, repeats included; the commands assign them in turn, so the last of
  // two --device options wins.
  std::vector<std::pair<std::string, std::string>> options;  // name, value
};

int importCommand(const Arguments& arguments) {
  zk::capture::ImportOptions options;
  options.version = ZK_PROGRAM_VERSION;
  for (const auto& [name, value] : arguments.options) {
    if (name == "device") {
      unsigned bus = 0;
      unsigned address = 0;
      char end = 0;
      // The trailing %c catches anything after the address: "1.5" converts two fields and passes,
      // "1.5x" converts three and "1." only one, and both are refused. The bounds keep the casts
      // below from dropping high bits.
      if (std::sscanf(value.c_str(), "%u.%u%c", &bus, &address, &end) != 2 || bus > 0xFFFF ||
          address > 0xFFFF)
        return usage("--device=" + value + ": must be BUS.ADDRESS, e.g. 1.5");
      options.device =
          std::pair{static_cast<std::uint16_t>(bus), static_cast<std::uint16_t>(address)};
    } else if (name == "keep-serial" && value.empty()) {
      options.keepSerial = true;
    } else if (name == "image-sha256") {
      if (value.size() != 64 || value.find_first_not_of("0123456789abcdef") != std::string::npos)
        return usage("--image-sha256=" + value + ": must be 64 lower-case hex digits");
      options.imageSha256 = value;
    } else {
      // --keep-serial=yes ends here too, because the flag is accepted only without a value.
      return usage("import takes no --" + name + (value.empty() ? "" : "=" + value));
    }
  }
  if (arguments.positional.size() != 2) return usage("import takes a capture and a record");
  const std::string& from = arguments.positional[0];
  const std::string& to = arguments.positional[1];
  if (sameFile(from, to)) return refuse(to + ": is the capture itself");
  options.source = from;
  std::string error;
  // `bytes` has to stay alive until importCapture is done, as the parsed packets hold views into
  // it, not copies.
  const auto bytes = zk::capture::readBoundedFile(from, zk::capture::kMaxCaptureBytes, error);
  if (!bytes) return refuse(error);
  const auto capture = zk::capture::parseCaptureFile(*bytes, error);
  if (!capture) return refuse(from + ": " + error);
  zk::capture::ImportSummary summary;
  const auto record = zk::capture::importCapture(*capture, options, summary, error);
  if (!record) return refuse(from + ": " + error);
  // Where it came from, before the header's last line (the events' legend).
  std::string text = zk::record::formatHeader(record->header);
  // The search starts at size - 2 to step over the newline that ends the header, and so finds the
  // one before its last line. For "a\nb\n" (size 4) it starts at 2, finds 1 and gives 2, the start
  // of "b". With a single line rfind gives npos, and adding 1 wraps to 0, the front of the text.
  const std::size_t legend = text.rfind('\n', text.size() - 2) + 1;
  text.insert(legend, zk::capture::importComment(options, summary));
  for (const zk::record::Event& event : record->events) text += formatEvent(event) + "\n";
  if (text.size() > zk::record::kMaxRecordBytes)
    return refuse(from + ": its record would be " + std::to_string(text.size()) +
                  " bytes, more than the " + std::to_string(zk::record::kMaxRecordBytes) +
                  " a record holds");
  if (!writeFile(to, text.data(), text.size(), error)) return refuse(error);
  std::printf(
      "%s: %zu events from %llu of %llu packets of device %u.%u; skipped: %llu other "
      "packets of the device, %llu of other devices, %llu halves of transfers\n",
      to.c_str(), record->events.size(), static_cast<unsigned long long>(summary.taken),
      static_cast<unsigned long long>(summary.packets), summary.bus, summary.address,
      static_cast<unsigned long long>(summary.deviceOther),
      static_cast<unsigned long long>(summary.otherDevices),
      static_cast<unsigned long long>(summary.unfinished));
  return 0;
}

int exportCommand(const Arguments& arguments) {
  // Zero means that no --link was given: the format has a default, the link type has none, and the
  // check after the loop refuses it.
  std::uint32_t link = 0;
  auto format = zk::capture::FileFormat::Pcapng;
  for (const auto& [name, value] : arguments.options) {
    if (name == "link") {
      if (value == "usbpcap") {
        link = zk::capture::kLinkUsbPcap;
      } else if (value == "usbmon") {
        link = zk::capture::kLinkLinuxUsb;
      } else if (value == "usbmon-mmapped") {
        link = zk::capture::kLinkLinuxUsbMmapped;
      } else {
        return usage("--link=" + value + ": must be usbpcap, usbmon or usbmon-mmapped");
      }
    } else if (name == "format" && (value == "pcapng" || value == "pcap")) {
      format = value == "pcap" ? zk::capture::FileFormat::Pcap : zk::capture::FileFormat::Pcapng;
    } else if (name == "format") {
      return usage("--format=" + value + ": must be pcapng or pcap");
    } else {
      return usage("export takes no --" + name + (value.empty() ? "" : "=" + value));
    }
  }
  if (arguments.positional.size() != 2) return usage("export takes a record and a capture");
  if (link == 0) return usage("export needs --link=usbpcap, usbmon or usbmon-mmapped");
  const std::string& from = arguments.positional[0];
  const std::string& to = arguments.positional[1];
  if (sameFile(from, to)) return refuse(to + ": is the record itself");
  std::string error;
  const auto record = zk::record::readRecord(from, error);
  if (!record) return refuse(error);
  const auto capture = zk::capture::exportCapture(*record, format, link, error);
  if (!capture) return refuse(from + ": " + error);
  if (!writeFile(to, capture->data(), capture->size(), error)) return refuse(error);
  std::printf("%s: %zu events as a %s capture (%s), %zu bytes\n", to.c_str(), record->events.size(),
              zk::capture::linkTypeName(link).c_str(),
              format == zk::capture::FileFormat::Pcap ? "pcap" : "pcapng", capture->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("a command is missing: import or export");
  const std::string command = argv[1];
  // Recognized only in the command's place; after import or export, --help is collected as an
  // option and refused there.
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version" || command == "-v") {
    std::printf("zk19-capture %s\n", ZK_PROGRAM_VERSION);
    return 0;
  }
  Arguments arguments;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("--")) {
      const std::size_t eq = argument.find('=');
      // Splits at the first '=', so a value may hold more of them. In "--device=1.5" eq is 8: the
      // name is the 6 characters from 2, "device", and the value "1.5". Without '=' the name runs
      // to the end, and the value is empty, just as for "--name=".
      arguments.options.emplace_back(argument.substr(2, eq == std::string::npos ? eq : eq - 2),
                                     eq == std::string::npos ? "" : argument.substr(eq + 1));
    } else {
      arguments.positional.push_back(argument);
    }
  }
  if (command == "import") return importCommand(arguments);
  if (command == "export") return exportCommand(arguments);
  return usage("unknown command '" + command + "': import or export");
}
