// The program's start-up, loop and shutdown, as a library function so that
// tests can run the real sequence with their own seams.
#pragma once

#include <functional>
#include <string>

#include "ui/main_form.h"

namespace zk {

namespace record {
class Recorder;
}

// The window's HID controller; with --record, it records through
// `recorder` (else null).
using RecordingControllerFactory = std::function<std::unique_ptr<HidDeviceController>(
    HidNotifications& events, QObject* context, record::Recorder* recorder)>;

struct RunOptions {
  // The window's HID controller; the program passes the system's.
  RecordingControllerFactory makeController;
  // The back end's name in a record's header.
  std::string backendName = "none";
  // Called once the window is shown, before the loop runs.
  std::function<void(TMForm&)> onShown;
  // The version of the carried image, shown in the window title.
  std::string imageVersion = kImageVersion;
  // The name --help and --version give.
  const char* programName = "zk19-updater";
};

// The command line's --help and --version are answered first (see
// answerCommandLine), and a --record file that cannot be written ends the
// start (2) before the guard; a start without options runs as ever: the
// guard first, then the application, the window (FormCreate) and the loop.
// A second copy from the same program file shows the refusal box instead
// and returns 0. Returns the loop's exit code.
int runUpdater(int argc, char** argv, const RunOptions& options);

class InstanceGuard;
// The box of a copy the guard refused: the refusal text, titled with the
// guard's name, with an error icon.
void showRefusal(const InstanceGuard& guard);

}  // namespace zk
