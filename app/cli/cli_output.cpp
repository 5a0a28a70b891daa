#include "app/cli/cli_output.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "protocol/device_map.h"

namespace zk::cli {
namespace {

constexpr int kTotalBlocks = static_cast<int>(kImageSize / kBlockBytes);

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Updated: return "updated";
    case Outcome::Failed: return "failed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::NotStarted: return "not started";
  }
  return "failed";
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (code < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

ProgressFigures progressFigures(int blocks, int total, std::chrono::duration<double> elapsed,
                                int firstBlocks, std::chrono::duration<double> sinceFirst) {
  ProgressFigures figures;
  figures.blocks = blocks;
  figures.percent = total > 0 ? blocks * 100 / total : 0;
  figures.elapsedS = elapsed.count();
  const int measured = blocks - firstBlocks;
  if (firstBlocks >= 0 && measured > 0 && sinceFirst.count() > 0) {
    figures.leftS = (total - blocks) * sinceFirst.count() / measured;
  }
  return figures;
}

std::string clockText(double seconds) {
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string progressLine(const std::string& name, const ProgressFigures& figures, int total) {
  char text[160];
  std::snprintf(text, sizeof text, "%3d%%  %4d/%d blocks  elapsed %s  left %s", figures.percent,
                figures.blocks, total, clockText(figures.elapsedS).c_str(),
                figures.leftS < 0 ? "-:--" : clockText(figures.leftS).c_str());
  return name.empty() ? std::string(text) : name + "  " + text;
}

CliOutput::CliOutput(bool json, bool terminal, std::FILE* out)
    : json_(json), terminal_(terminal && !json), out_(out) {}

void CliOutput::setDevices(std::vector<std::string> names, bool prefixed) {
  std::lock_guard lock(mutex_);
  devices_.clear();
  for (std::string& name : names) devices_.push_back({.name = std::move(name)});
  prefixed_ = prefixed;
}

void CliOutput::rename(std::size_t device, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (device < devices_.size() && !name.empty()) devices_[device].name = name;
}

std::string CliOutput::prefix(std::size_t device) const {
  return prefixed_ && device < devices_.size() ? devices_[device].name + ": " : std::string();
}

std::string CliOutput::jsonHead(const char* event, std::size_t device) const {
  return std::string("{\"event\":\"") + event + "\",\"device\":" +
         jsonString(device < devices_.size() ? devices_[device].name : std::string());
}

void CliOutput::attached(std::size_t device, const DeviceFacts& facts) {
  std::lock_guard lock(mutex_);
  if (!json_) return;
  emitLine(jsonHead("attached", device) + ",\"path\":" + jsonString(facts.path) +
           ",\"serial\":" + jsonString(facts.serial) + ",\"status\":" + jsonString(facts.status) +
           ",\"battery_mv\":" + std::to_string(facts.batteryMv) +
           ",\"write_bits\":" + (facts.writeBits ? "true" : "false") + "}");
}

void CliOutput::logged(std::size_t device, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (json_) {
    emitLine(jsonHead("log", device) + ",\"text\":" + jsonString(text) + "}");
    if (text == "Очистка успешно") emitLine(jsonHead("erased", device) + "}");
    return;
  }
  emitLine(prefix(device) + text);
}

void CliOutput::boxShown(std::size_t device, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (json_) {
    emitLine(jsonHead("box", device) + ",\"text\":" + jsonString(text) + ",\"answer\":\"OK\"}");
    return;
  }
  emitLine(prefix(device) + "[" + text + "] OK");
}

void CliOutput::updateStarted(std::size_t device) {
  std::lock_guard lock(mutex_);
  if (device >= devices_.size()) return;
  Device& d = devices_[device];
  d.updating = true;
  d.started = Clock::now();
  d.firstBlocks = -1;
  d.blocks = 0;
}

void CliOutput::progress(std::size_t device, int position, int maximum) {
  std::lock_guard lock(mutex_);
  if (device >= devices_.size() || maximum <= 0) return;
  Device& d = devices_[device];
  const Clock::time_point now = Clock::now();
  d.blocks = static_cast<int>(static_cast<long long>(position) * kTotalBlocks / maximum);
  if (d.firstBlocks < 0) {
    d.firstBlocks = d.blocks;
    d.firstProgress = now;
  }
  if (json_) {
    const bool last = d.blocks >= kTotalBlocks;
    if (!last && now - d.lastJson < kJsonProgressPeriod) return;
    d.lastJson = now;
    const ProgressFigures f = progressFigures(d.blocks, kTotalBlocks, now - d.started,
                                              d.firstBlocks, now - d.firstProgress);
    emitLine(jsonHead("progress", device) + ",\"blocks\":" + std::to_string(f.blocks) +
             ",\"of\":" + std::to_string(kTotalBlocks) +
             ",\"percent\":" + std::to_string(f.percent) + ",\"elapsed_s\":" + number(f.elapsedS) +
             ",\"left_s\":" + (f.leftS < 0 ? std::string("null") : number(f.leftS)) + "}");
    return;
  }
  if (!terminal_) return;
  d.shown = true;
  redraw(d.blocks >= kTotalBlocks);
}

void CliOutput::ended(std::size_t device, Outcome outcome) {
  std::lock_guard lock(mutex_);
  if (device >= devices_.size()) return;
  Device& d = devices_[device];
  const bool wasUpdating = d.updating;
  d.updating = false;
  if (json_) {
    if (wasUpdating || outcome == Outcome::Interrupted) {
      emitLine(jsonHead("outcome", device) + ",\"result\":\"" + outcomeName(outcome) + "\"}");
    }
    return;
  }
  if (!wasUpdating && outcome != Outcome::Interrupted) return;
  if (terminal_ && d.shown) {
    // Its last figures stay as a line of their own above the others.
    d.shown = false;
    const Clock::time_point now = Clock::now();
    emitLine(progressLine(prefixed_ ? d.name : std::string(),
                          progressFigures(d.blocks, kTotalBlocks, now - d.started, d.firstBlocks,
                                          now - d.firstProgress),
                          kTotalBlocks));
  }
  emitLine(prefix(device) + outcomeName(outcome));
}

void CliOutput::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!json_) emitLine(text);
}

std::string CliOutput::progressBlock() const {
  std::string block;
  const Clock::time_point now = Clock::now();
  for (const Device& d : devices_) {
    if (!d.shown) continue;
    block += "\x1b[2K" +
             progressLine(prefixed_ ? d.name : std::string(),
                          progressFigures(d.blocks, kTotalBlocks, now - d.started, d.firstBlocks,
                                          now - d.firstProgress),
                          kTotalBlocks) +
             "\n";
  }
  return block;
}

void CliOutput::emitLine(const std::string& line) {
  std::string text;
  if (drawn_ > 0) text = "\x1b[" + std::to_string(drawn_) + "F\x1b[J";
  text += line + "\n";
  drawn_ = 0;
  if (terminal_) {
    const std::string block = progressBlock();
    text += block;
    for (const char c : block) drawn_ += c == '\n';
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void CliOutput::redraw(bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && now - lastRedraw_ < kRedrawPeriod) return;
  lastRedraw_ = now;
  std::string text;
  if (drawn_ > 0) text = "\x1b[" + std::to_string(drawn_) + "F\x1b[J";
  const std::string block = progressBlock();
  text += block;
  drawn_ = 0;
  for (const char c : block) drawn_ += c == '\n';
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

}  // namespace zk::cli
