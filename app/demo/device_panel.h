// The demo's second window: the simulated device as a person would handle
// real hardware — plugging it in and out, its battery, write bits,
// firmware version and state byte — plus faults for its next transfers or
// for the next update (each with what is left of it beside its control,
// and one control that disarms them all), a live view of its flash
// against the carried image, and the program's last transfers in hex. Its
// contents' size stays as built, whatever is armed, and fits a 1024 x 768
// screen with the panel's frame; the panel is at most that size, and
// scrolls its contents where it is made smaller.
#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "app/demo/transfer_log.h"
#include "device_model/sim_device.h"
#include "platform/sim_bus/sim_bus.h"

class QCheckBox;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace zk::demo {

// The longest a feature-report transfer may be made to take, on the panel
// and on the demo's command line.
inline constexpr std::chrono::microseconds kMaxTransferLatency{20000};

class DevicePanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshIntervalMs = 100;
  // The status a busy device answers: 2 or more and no command's code.
  static constexpr std::uint8_t kBusyStatus = 5;

  // The bus, `image` and `transfers` must outlive the panel. The device
  // behind SimBus::kDevice is the one handled; SimBus::kMouse stands for
  // another HID device of the computer. `transfers` is what the program's
  // protocol traced; none shows no transfers.
  DevicePanel(sim::SimBus& bus, std::span<const std::uint8_t> image,
              const TransferLog* transfers = nullptr, QWidget* parent = nullptr);

  // Reads the device into the panel; the panel's timer does it every
  // kRefreshIntervalMs.
  void refresh();

  // The whole of its contents, which a scroll area would bound.
  QSize sizeHint() const override { return maximumSize(); }

  // "флеш = образ", or where the device's flash first differs from it.
  static QString flashText(const sim::SimDevice& device, std::span<const std::uint8_t> image);
  // "EEPROM[254] = 0x01".
  static QString stateText(const sim::SimDevice& device);
  // The faults the panel arms.
  enum class Fault {
    Busy,
    FailedReads,
    FailedSends,
    CorruptEchoes,
    WrongChecksums,
    FailedErases,
    InputReport,  // a countdown of transfers
    Vanish,       // a countdown of transfers
  };
  static constexpr std::size_t kFaultCount = 8;
  // What is left of one fault armed on the device (0 or less: nothing),
  // and what waits for the next update (none: nothing), as its row shows
  // it: "ещё 3", "через 40 передач", "к обновлению: 3"; empty when neither.
  static QString leftText(Fault fault, int left, std::optional<int> forUpdate);
  // "Сбоев нет", or how many faults are armed and how many wait for the
  // update.
  static QString armedText(int armed, int forUpdate);
  // What is left of `fault` on the device.
  static int left(Fault fault, const sim::SimDevice::ArmedFaults& armed);

  // The update starts (the window's update button was clicked, before
  // its handler runs): the faults kept for it are armed on the device,
  // counted from here.
  void updateStarting();
  // One line a transfer, oldest first: direction, command, bytes in hex.
  static QString transfersText(const TransferLog& transfers);

 signals:
  // The panel has been closed.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildConnection();
  QWidget* buildDeviceState();
  QWidget* buildFaults();
  QWidget* buildMemory();
  QWidget* buildTransfers(const QFont& font);
  // One fault row: a count, a button that arms the fault with it (now, or
  // for the update), and what is left of it.
  void addFaultRow(QGridLayout* grid, int row, Fault fault, const char* name, const char* caption,
                   const char* button, int maximum);
  void armOnDevice(Fault fault, int count);

  sim::SimBus& bus_;
  sim::SimDevice& device_;
  std::span<const std::uint8_t> image_;
  const TransferLog* transfers_;
  std::size_t transfersShown_ = 0;

  QLabel* presenceLabel_ = nullptr;
  QPushButton* plugButton_ = nullptr;
  QPushButton* unplugButton_ = nullptr;
  QCheckBox* otherDeviceCheck_ = nullptr;
  QSpinBox* batterySpin_ = nullptr;
  QLabel* batteryMvLabel_ = nullptr;
  QCheckBox* writeBitsCheck_ = nullptr;
  QLineEdit* versionEdit_ = nullptr;
  QSpinBox* stateSpin_ = nullptr;
  QSpinBox* latencySpin_ = nullptr;
  QCheckBox* forUpdateCheck_ = nullptr;
  std::array<QLabel*, kFaultCount> leftLabels_{};
  std::array<std::optional<int>, kFaultCount> forUpdate_{};
  QLabel* armedLabel_ = nullptr;
  QPushButton* disarmButton_ = nullptr;
  QPlainTextEdit* transfersView_ = nullptr;
  QLabel* flashLabel_ = nullptr;
  QLabel* stateLabel_ = nullptr;
  QLabel* transfersLabel_ = nullptr;
  QTimer* refreshTimer_ = nullptr;
};

}  // namespace zk::demo
