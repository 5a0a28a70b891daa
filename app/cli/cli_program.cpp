#include "app/cli/cli_program.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/cli_output.h"
#include "app/cli/cli_run.h"
#include "app/cli/device_session.h"
#include "app/command_line.h"
#include "app/device_lock.h"
#include "app/session_record.h"
#include "hid/hid_device.h"
#include "hid/hid_recorder.h"
#include "platform/console.h"
#include "protocol/device_map.h"

namespace zk::cli {
namespace {

void refusal(const std::string& line) {
  std::fputs((std::string(kProgramName) + ": " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What a record is named by: the serial number, masked but for its last
// four digits unless it is to be kept.
std::string recordName(const std::string& serial, bool keepSerial, std::size_t index) {
  if (!knownSerial(serial)) return "device-" + std::to_string(index + 1);
  if (keepSerial) return serial;
  std::string name = serial;
  for (std::size_t i = 0; i + 4 < name.size(); ++i) name[i] = 'X';
  return name;
}

// A path as the record's file functions take it (UTF-8).
std::string fileName(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

std::string listLine(const DeviceFacts& f) {
  if (!f.answered) return f.path + "\t-\tне отвечает\t-\t-";
  return f.path + "\t" + (f.serial.empty() ? "-" : f.serial) + "\t" + f.status + "\t" +
         (f.batteryMv < 0 ? std::string("-") : std::to_string(f.batteryMv) + " mV") + "\t" +
         (f.writeBits ? "write bits set" : "write bits not set");
}

std::string listJson(const DeviceFacts& f) {
  return "{\"path\":" + jsonString(f.path) + ",\"answered\":" + (f.answered ? "true" : "false") +
         ",\"serial\":" + jsonString(f.serial) + ",\"status\":" + jsonString(f.status) +
         ",\"firmware\":" + jsonString(f.firmware) + ",\"version\":" + jsonString(f.version) +
         ",\"battery_mv\":" +
         (f.batteryMv < 0 ? std::string("null") : std::to_string(f.batteryMv)) +
         ",\"write_bits\":" + (f.writeBits ? "true" : "false") + "}";
}

std::vector<HidInterfaceInfo> attachedDevices(const CliParts& parts) {
  std::vector<HidInterfaceInfo> devices;
  for (HidInterfaceInfo& info : parts.makeBackend()->listInterfaces()) {
    if (info.VendorID == kVendorId && info.ProductID == kProductId)
      devices.push_back(std::move(info));
  }
  std::sort(devices.begin(), devices.end(),
            [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) { return a.path < b.path; });
  devices.erase(std::unique(devices.begin(), devices.end(),
                            [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
                              return a.path == b.path;
                            }),
                devices.end());
  return devices;
}

int listCommand(const ListCommand& command, const CliParts& parts,
                const std::vector<HidInterfaceInfo>& devices) {
  CliOutput output(true, false);  // nothing of the sessions is printed
  output.setDevices(std::vector<std::string>(devices.size()), false);
  Run run(parts, output);
  onConsoleInterrupt([&run] { run.interrupt(); });
  run.start(devices, {});
  run.waitUntil([&run] { return run.allProbed(); });
  run.finishAll();
  if (run.interrupted()) return kExitFailed;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const std::string line = command.json ? listJson(run.facts(i)) : listLine(run.facts(i));
    std::fputs((line + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
  return kExitDone;
}

// A path chooses without asking the devices anything: the device of that
// path alone. A path that names none of them is refused (its exit status);
// anything else may be a serial number, asked once the devices answer.
std::optional<int> keepThePathsDevice(const std::string& device,
                                      std::vector<HidInterfaceInfo>& devices) {
  if (device.empty()) return std::nullopt;
  const auto byPath = std::find_if(devices.begin(), devices.end(),
                                   [&](const HidInterfaceInfo& d) { return d.path == device; });
  if (byPath != devices.end()) {
    devices = {*byPath};
  } else if (device.find_first_of("/\\") != std::string::npos) {
    refusal("'" + device + "' is not an attached ZK19 device");
    return kExitNoDevice;
  }
  return std::nullopt;
}

// The records of --record, one a device: each goes to a file of a
// passing name and gets its own once the serial number is known.
struct Records {
  std::vector<std::unique_ptr<record::Recorder>> recorders;
  std::vector<std::filesystem::path> files;
  std::vector<record::Recorder*> pointers;
};

// Makes the records of `count` devices, or refuses (its exit status), with
// none of them left.
std::optional<int> makeRecords(const UpdateCommand& command, const CliParts& parts,
                               std::size_t count, Records& records) {
  if (command.recordDir.empty()) return std::nullopt;
  const std::filesystem::path dir = std::filesystem::u8path(command.recordDir);
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path file =
        dir / (".zk19-record-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
               std::to_string(i) + ".rec");
    std::string why;
    auto recorder = record::Recorder::create(
        fileName(file),
        recordHeader(kProgramName, parts.firmware.image, parts.backendName, command.recordSerial),
        kSerialAnswerMask, why);
    if (!recorder) {
      refusal("--record: " + why);
      // Closed first: Windows keeps an open file from being removed.
      records.pointers.clear();
      records.recorders.clear();
      std::error_code error;
      for (const auto& made : records.files) std::filesystem::remove(made, error);
      records.files.clear();
      return kExitUsage;
    }
    records.pointers.push_back(recorder.get());
    records.recorders.push_back(std::move(recorder));
    records.files.push_back(file);
  }
  return std::nullopt;
}

// The devices to update, once every one has answered (none after an
// interrupt): every one with --all or when one is attached, else those of
// the serial number --device gives; none, with a refusal in `status`,
// when the serial number is no device's or nothing chooses among several.
std::vector<std::size_t> chooseDevices(const UpdateCommand& command, Run& run, int& status) {
  std::vector<std::size_t> chosen;
  if (run.interrupted()) return chosen;
  if (command.all || run.size() == 1) {
    for (std::size_t i = 0; i < run.size(); ++i) chosen.push_back(i);
  } else if (!command.device.empty()) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (upper(run.facts(i).serial) == upper(command.device)) chosen.push_back(i);
    }
    if (chosen.empty()) {
      refusal("no attached device has the serial number '" + command.device + "'");
      status = kExitNoDevice;
    }
  } else {
    refusal(std::to_string(run.size()) +
            " devices are attached: choose one with --device=SERIAL|PATH, or --all");
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::fputs(("  " + listLine(run.facts(i)) + "\n").c_str(), stderr);
    }
    status = kExitUsage;
  }
  return chosen;
}

// Updates the chosen devices, the others' sessions ended at once, until
// every session has ended. Which were chosen, by device.
std::vector<bool> updateChosen(Run& run, CliOutput& output,
                               const std::vector<std::size_t>& chosen) {
  std::vector<bool> isChosen(run.size(), false);
  for (const std::size_t i : chosen) isChosen[i] = true;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (!isChosen[i]) run.session(i).finish();
  }
  for (const std::size_t i : chosen) {
    output.attached(i, run.facts(i));
    run.session(i).startUpdate();
  }
  run.waitUntil([&run] { return run.allEnded(); });
  run.finishAll();
  return isChosen;
}

// A chosen device not updated fails the run; after an interrupt, says so,
// naming the devices whose update did not finish.
int outcomeStatus(Run& run, CliOutput& output, const std::vector<std::size_t>& chosen, int status) {
  std::vector<std::string> unfinished;
  for (const std::size_t i : chosen) {
    if (run.outcome(i) != Outcome::Updated) status = kExitFailed;
    if (run.outcome(i) == Outcome::Interrupted || run.outcome(i) == Outcome::NotStarted) {
      const std::string& serial = run.facts(i).serial;
      unfinished.push_back(knownSerial(serial) ? serial : run.session(i).interface().path);
    }
  }
  if (run.interrupted()) {
    status = kExitFailed;
    std::string line = "interrupted";
    if (!unfinished.empty()) {
      line += "; not finished:";
      for (const std::string& name : unfinished) line += " " + name;
    }
    output.note(line);
    refusal(line);
  }
  return status;
}

// The records closed: those of the updated devices named, the others
// dropped.
void nameRecords(Records& records, const Run& run, const std::vector<bool>& isChosen,
                 bool keepSerial) {
  records.recorders.clear();
  for (std::size_t i = 0; i < records.files.size(); ++i) {
    const std::filesystem::path& file = records.files[i];
    std::error_code error;
    if (!isChosen[i]) {
      std::filesystem::remove(file, error);
      continue;
    }
    const std::string base = recordName(run.facts(i).serial, keepSerial, i);
    std::filesystem::path target = file.parent_path() / (base + ".rec");
    for (int n = 2; std::filesystem::exists(target, error); ++n) {
      target = file.parent_path() / (base + "-" + std::to_string(n) + ".rec");
    }
    std::filesystem::rename(file, target, error);
  }
}

int updateCommand(const UpdateCommand& command, const CliParts& parts,
                  std::vector<HidInterfaceInfo> devices, bool terminal) {
  if (const auto refused = keepThePathsDevice(command.device, devices)) return *refused;
  Records records;
  if (const auto refused = makeRecords(command, parts, devices.size(), records)) return *refused;

  CliOutput output(command.json, terminal);
  std::vector<std::string> names;
  for (const HidInterfaceInfo& d : devices) names.push_back(d.path);
  output.setDevices(names, devices.size() > 1 && (command.all || command.device.empty()));
  Run run(parts, output);
  onConsoleInterrupt([&run] { run.interrupt(); });
  run.start(devices, records.pointers);
  run.waitUntil([&run] { return run.allProbed(); });

  int status = kExitDone;
  const std::vector<std::size_t> chosen = chooseDevices(command, run, status);
  const std::vector<bool> isChosen = updateChosen(run, output, chosen);
  status = outcomeStatus(run, output, chosen, status);
  nameRecords(records, run, isChosen, command.recordSerial);
  return status;
}

}  // namespace

int runCli(int argc, char** argv, const CliParts& parts) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
  const CliCommand command = parseCliCommandLine(arguments);
  if (std::holds_alternative<ShowHelp>(command)) {
    std::fputs(cliHelpText().c_str(), stdout);
    return kExitDone;
  }
  if (std::holds_alternative<ShowVersion>(command)) {
    std::fputs(versionText(kProgramName, parts.firmware.version, parts.firmware.image).c_str(),
               stdout);
    return kExitDone;
  }
  if (const auto* refused = std::get_if<Refusal>(&command)) {
    std::fputs((refused->line + "\n").c_str(), stderr);
    return kExitUsage;
  }

  const std::unique_ptr<DeviceLock> lock = parts.takeDeviceLock();
  if (!lock->acquired()) {
    refusal(kDevicesBusyLine);
    return kExitDevicesInUse;
  }
  QCoreApplication app(argc, argv);
  const bool terminal = prepareConsoleOutput();
  // As the window's start-up: it holds the device.
  if (parts.endQelvar) parts.endQelvar();

  const std::vector<HidInterfaceInfo> devices = attachedDevices(parts);
  if (devices.empty()) {
    refusal("no ZK19 device is attached");
    return kExitNoDevice;
  }
  if (const auto* list = std::get_if<ListCommand>(&command)) {
    return listCommand(*list, parts, devices);
  }
  return updateCommand(std::get<UpdateCommand>(command), parts, devices, terminal);
}

}  // namespace zk::cli
