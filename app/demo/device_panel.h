// The demo's second window: the simulated device as a person would handle
// real hardware — plugging it in and out, its battery, write bits,
// firmware version and state byte — plus faults for its next transfers
// (every armed one with what is left of it, and one control that disarms
// them all), a live view of its flash against the carried image, and the
// program's last transfers in hex.
#pragma once

#include <QWidget>
#include <cstdint>
#include <span>

#include "app/demo/transfer_log.h"
#include "device_model/sim_device.h"
#include "platform/sim_bus/sim_bus.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace zk::demo {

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

  // "флеш = образ", or where the device's flash first differs from it.
  static QString flashText(const sim::SimDevice& device, std::span<const std::uint8_t> image);
  // "EEPROM[254] = 0x01".
  static QString stateText(const sim::SimDevice& device);
  // Every fault still armed with what is left of it, a line each;
  // "Сбоев нет" when none is.
  static QString armedText(const sim::SimDevice::ArmedFaults& armed);
  // One line a transfer, oldest first: direction, command, bytes in hex.
  static QString transfersText(const TransferLog& transfers);

 private:
  QWidget* buildConnection();
  QWidget* buildDeviceState();
  QWidget* buildFaults();
  QWidget* buildMemory();
  QWidget* buildTransfers();
  // One fault row: a count, and a button that arms the fault with it.
  void addFaultRow(QGridLayout* grid, int row, const char* name, const char* caption,
                   const char* button, int maximum, void (DevicePanel::*arm)(int));

  void armBusy(int answers);
  void armFailedReads(int reads);
  void armFailedSends(int sends);
  void armCorruptEchoes(int echoes);
  void armWrongChecksums(int blocks);
  void armFailedErases(int erases);
  void armInputReport(int afterTransfers);
  void armVanish(int afterTransfers);
  void note(const QString& text);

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
  QLabel* noteLabel_ = nullptr;
  QLabel* armedLabel_ = nullptr;
  QPushButton* disarmButton_ = nullptr;
  QPlainTextEdit* transfersView_ = nullptr;
  QLabel* flashLabel_ = nullptr;
  QLabel* stateLabel_ = nullptr;
  QLabel* transfersLabel_ = nullptr;
  QTimer* refreshTimer_ = nullptr;
};

}  // namespace zk::demo
