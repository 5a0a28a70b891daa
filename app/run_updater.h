// The start-up, loop and shutdown of every program (the updater, the demo
// and the tests' build of the updater), written once: each program hands
// over its command line and its parts (ui/program_parts.h), and the demo
// what it shows beside the window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "platform/device_lock.h"
#include "ui/main_form.h"
#include "ui/program_parts.h"

namespace zk {

// What a program shows besides its window (the demo's device panel). It
// shows the window too.
class WindowCompanion {
 public:
  virtual ~WindowCompanion() = default;
  virtual void show() = 0;
};

struct Program {
  ProgramCommandLine commandLine;
  ProgramParts parts;
  // The HID stack's back end, as a record's header names it.
  std::string backendName;
  // Once the application runs and this copy holds the guard, before the
  // window is made: sets up what the parts need of the start options (the
  // demo's replay of a record). A value ends the start with that exit code.
  std::function<std::optional<int>(const StartOptions& options)> prepare = {};
  // Made once the window is, before it shows, from the start options (the
  // demo: its panel, and the latency and plug it was asked for); goes
  // before the window. None: the window alone.
  std::function<std::unique_ptr<WindowCompanion>(TMForm& form, const StartOptions& options)>
      addCompanion = {};
  // The window's share of the lock of the devices (app/device_lock.h),
  // taken after the guard; none for a program on simulated devices only.
  std::function<std::unique_ptr<DeviceLock>()> takeDeviceLock = {};
  // Tests: called once the window is shown, before the loop runs.
  std::function<void(TMForm&)> onShown = {};
};

// In this order: the command line is answered or refused (answerCommandLine,
// before anything else: no display, guard or window is needed for it), a
// --record file that cannot be written ends the start (2); then the guard,
// the application (one line and exit 1 without a display), the refusal box
// of a second copy from the same program file (returns 0), the lock of the
// devices (held by the command line: a box saying so, returns 4), the window
// (FormCreate) and the loop. The guard is given back before the window
// and its controller are taken down. Returns the loop's exit code.
int runProgram(int argc, char** argv, const Program& program);

// The updater's command line, for the program and the tests' build of it.
ProgramCommandLine updaterCommandLine();
// The updater's parts on `hidStack`: the carried firmware, the system's
// timer resolution and the ending of "Qelvar.exe".
ProgramParts updaterParts(HidStackFactory hidStack);

class InstanceGuard;
// The box of a copy the guard refused: the refusal text, titled with the
// guard's name, with an error icon.
void showRefusal(const InstanceGuard& guard);

}  // namespace zk
