// The program's one window, MForm: status, log, update button, the hidden
// service controls, the three timers and the HID controller. The logic
// lives in UpdaterCore; the window draws it and feeds it its events.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "hid/hid_device.h"
#include "monitor/device_state.h"
#include "monitor/device_texts.h"
#include "monitor/window_surface.h"
#include "platform/fine_timer.h"
#include "platform/timer_resolution.h"
#include "protocol/services.h"
#include "ui/program_parts.h"
#include "ui/window_fonts.h"

class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zk {

class ProgressBar;
class ServiceControls;
class UpdaterCore;

class TMForm final : public QWidget, public WindowSurface {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 570;
  static constexpr int kClientHeight = 157;
  static constexpr int kTimer1IntervalMs = 500;  // status poll
  static constexpr int kTimer2IntervalMs = 1;    // streaming
  static constexpr int kTimer3IntervalMs = 2;    // completion
  static constexpr int kProgressMaxInitial = 127;

  struct Dependencies {
    ModalBox& box;       // every box of the logic
    BlockingWait& wait;  // the protocol's waits
    // The stack's maker is called once, while the window is made, and the
    // firmware and process ender are copied; only the timer resolution is
    // held, and must outlive the window.
    const ProgramParts& parts;
    // What passes the HID stack's back end goes there (--record), if any.
    record::Recorder* recorder = nullptr;
    // Where to look for the window's faces before falling back.
    QString faceDir = defaultFaceDir();
  };

  // Builds the controls, the timers (Timer1 running), the logic and the
  // controller, then runs FormCreate.
  explicit TMForm(Dependencies deps);
  ~TMForm() override;

  // Handlers, named after control and event.
  void FormCreate();
  void FormClose();
  void B1Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void B5Click();
  void Button6Click();
  void CheckBox1Click();

  UpdaterCore& core() { return *core_; }
  // What it streams and names in its title.
  const CarriedFirmware& firmware() const { return firmware_; }

  // WindowSurface
  void appendLog(const std::string& line) override;
  void setTitle(const std::string& text) override;
  void setLabel1(const std::string& text) override;
  void setL3(const std::string& text) override;
  void setE1(const std::string& text) override;
  void clearLog() override;
  void setProgressMax(int maximum) override;
  void setProgressPosition(int position) override;
  void setB1Enabled(bool enabled) override;
  void setTimerEnabled(TimerId timer, bool enabled) override;
  void updateEnded() override;
  bool timerEnabled(TimerId timer) const override;

 signals:
  // The window has been closed (FormClose has run): the program ends.
  void closed();
  // B1Click has begun and the update has not yet made its first transfer:
  // the hook for whatever must be ready when an update starts (the demo's
  // faults kept for the update). Emitted however B1Click is reached.
  void updateStarting();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Enter and the keypad's Enter click the focused push button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildControls(const WindowFonts& fonts);
  void buildTimers();
  // Names, label relations and what assistive technology may not reach.
  void describeForAssistiveTechnology();
  // The service buttons have no guard of their own; without a device
  // their exchange raises, and that must not escape into Qt.
  template <typename Handler>
  void service(Handler handler);
  // The fine timer resolution, held from the click of B1 until the poll
  // runs again, which every end of an update brings about.
  void holdFineTimers();
  void releaseFineTimers();

  QPushButton* B1 = nullptr;
  ProgressBar* Pr1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* L33 = nullptr;
  QLineEdit* E1 = nullptr;
  QLabel* L44 = nullptr;
  QLabel* L3 = nullptr;
  QFrame* Panel1 = nullptr;
  QListWidget* LB = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* B5 = nullptr;
  QPushButton* Button6 = nullptr;
  QCheckBox* C5 = nullptr;
  QTimer* Timer1 = nullptr;
  // The update's: armed and stopped in place, 65 times an update.
  FineTimer* Timer2 = nullptr;
  FineTimer* Timer3 = nullptr;

  std::function<void()> endQelvar_;
  CarriedFirmware firmware_;
  TimerResolution& timerResolution_;
  bool fineTimers_ = false;
  // Destroyed in reverse: the controller before the logic it notifies.
  std::unique_ptr<UpdaterCore> core_;
  std::unique_ptr<HidDeviceController> HID;
};

}  // namespace zk
