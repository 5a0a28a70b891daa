#include "app/demo/device_panel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <vector>

#include "app/demo/russian_plural.h"

namespace zk::demo {
namespace {

// What the device sends when a key of it is pressed: any input report
// makes the program forget the device until the device set changes.
const std::vector<std::uint8_t> kInputReport = {0x00, 0x01};
constexpr std::int64_t kMaxLatencyUs = 20000;

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

QString hexByte(unsigned value) {
  return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// A byte in hexadecimal, two digits after its prefix.
class HexByteBox final : public QSpinBox {
 public:
  HexByteBox() {
    setRange(0, 255);
    setDisplayIntegerBase(16);
    setPrefix(QStringLiteral("0x"));
  }

 protected:
  QString textFromValue(int value) const override {
    return QString::number(value, 16).toUpper().rightJustified(2, u'0');
  }
};

}  // namespace

QString DevicePanel::flashText(const sim::SimDevice& device, std::span<const std::uint8_t> image) {
  const auto difference = sim::firstFlashDifference(device, image);
  if (!difference) return utf8("флеш = образ");
  return utf8("флеш ≠ образ, с адреса 0x") +
         QString::number(*difference, 16).toUpper().rightJustified(5, u'0');
}

QString DevicePanel::armedText(const sim::SimDevice::ArmedFaults& armed) {
  static constexpr RussianForms kBusy{"ответ «занят»", "ответа «занят»", "ответов «занят»"};
  static constexpr RussianForms kReads{"неудачное чтение", "неудачных чтения", "неудачных чтений"};
  static constexpr RussianForms kSends{"неудачная отправка", "неудачные отправки",
                                       "неудачных отправок"};
  static constexpr RussianForms kEchoes{"запись с искажённым эхом", "записи с искажённым эхом",
                                        "записей с искажённым эхом"};
  static constexpr RussianForms kSums{"блок с неверной суммой", "блока с неверной суммой",
                                      "блоков с неверной суммой"};
  static constexpr RussianForms kErases{"неудачная очистка", "неудачные очистки",
                                        "неудачных очисток"};
  static constexpr RussianForms kTransfers{"передачу", "передачи", "передач"};
  QStringList lines;
  const auto left = [&](int count, const RussianForms& forms) {
    if (count > 0) lines << utf8("ещё ") + counted(count, forms);
  };
  left(armed.busyStatuses, kBusy);
  left(armed.failedReads, kReads);
  left(armed.failedSends, kSends);
  left(armed.corruptEchoes, kEchoes);
  left(armed.wrongChecksums, kSums);
  left(armed.failedErases, kErases);
  if (armed.inputReportIn > 0) {
    lines << utf8("входной отчёт через ") + counted(armed.inputReportIn, kTransfers);
  }
  if (armed.vanishIn > 0) {
    lines << utf8("исчезновение через ") + counted(armed.vanishIn, kTransfers);
  }
  if (lines.isEmpty()) return utf8("Сбоев нет");
  return utf8("Взведено:\n") + lines.join(u'\n');
}

QString DevicePanel::transfersText(const TransferLog& transfers) {
  QStringList lines;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const TransferLog::Entry& entry = transfers.at(i);
    QString line = (entry.direction == TransferDirection::Sent ? utf8("→ ") : utf8("← ")) + hexByte(entry.command) + u' ';
    for (std::size_t b = 0; b < entry.length; ++b) {
      line += u' ' + QString::number(entry.bytes[b], 16).toUpper().rightJustified(2, u'0');
    }
    if (!entry.ok) line += utf8("  сбой");
    lines << line;
  }
  return lines.join(u'\n');
}

QString DevicePanel::stateText(const sim::SimDevice& device) {
  return QStringLiteral("EEPROM[254] = ") + hexByte(device.firmwareState());
}

DevicePanel::DevicePanel(sim::SimBus& bus, std::span<const std::uint8_t> image,
                         const TransferLog* transfers, QWidget* parent)
    : QWidget(parent), bus_(bus), device_(bus.device()), image_(image), transfers_(transfers) {
  setObjectName(QStringLiteral("DevicePanel"));
  setWindowTitle(utf8("Панель устройства — симулятор ЗК-19"));

  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(buildConnection());
  left->addWidget(buildDeviceState());
  left->addWidget(buildMemory());
  left->addStretch();
  columns->addLayout(left);
  auto* right = new QVBoxLayout;
  right->addWidget(buildFaults());
  right->addWidget(buildTransfers());
  columns->addLayout(right);
  setLayout(columns);

  refreshTimer_ = named(new QTimer(this), "refreshTimer");
  refreshTimer_->setInterval(kRefreshIntervalMs);
  connect(refreshTimer_, &QTimer::timeout, this, &DevicePanel::refresh);
  refreshTimer_->start();
  refresh();
}

QWidget* DevicePanel::buildConnection() {
  auto* box = new QGroupBox(utf8("Подключение"));
  auto* grid = new QGridLayout(box);
  presenceLabel_ = named(new QLabel, "presenceLabel");
  plugButton_ = named(new QPushButton(utf8("Подключить")), "plugButton");
  unplugButton_ = named(new QPushButton(utf8("Отключить")), "unplugButton");
  otherDeviceCheck_ =
      named(new QCheckBox(utf8("Другое HID-устройство (мышь)")), "otherDeviceCheck");
  grid->addWidget(presenceLabel_, 0, 0, 1, 2);
  grid->addWidget(plugButton_, 1, 0);
  grid->addWidget(unplugButton_, 1, 1);
  grid->addWidget(otherDeviceCheck_, 2, 0, 1, 2);

  connect(plugButton_, &QPushButton::clicked, this, [this] {
    bus_.plug(sim::SimBus::kDevice);
    refresh();
  });
  connect(unplugButton_, &QPushButton::clicked, this, [this] {
    bus_.unplug(sim::SimBus::kDevice);
    refresh();
  });
  connect(otherDeviceCheck_, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      bus_.plug(sim::SimBus::kMouse);
    else
      bus_.unplug(sim::SimBus::kMouse);
  });
  return box;
}

QWidget* DevicePanel::buildDeviceState() {
  auto* box = new QGroupBox(utf8("Устройство"));
  auto* grid = new QGridLayout(box);
  int row = 0;

  batterySpin_ = named(new QSpinBox, "batterySpin");
  batterySpin_->setRange(0, 65535);
  batterySpin_->setValue(device_.battery);
  batteryMvLabel_ = named(new QLabel, "batteryMvLabel");
  grid->addWidget(new QLabel(utf8("Батарея (сырое)")), row, 0);
  grid->addWidget(batterySpin_, row, 1);
  grid->addWidget(batteryMvLabel_, row++, 2);
  auto showMillivolts = [this](int raw) {
    // As the program converts it: raw * 1.0924, truncated.
    batteryMvLabel_->setText(utf8("≈ %1 мВ").arg(static_cast<int>(raw * 1.0924)));
  };
  showMillivolts(device_.battery);
  connect(batterySpin_, &QSpinBox::valueChanged, this, [this, showMillivolts](int raw) {
    device_.battery = static_cast<std::uint16_t>(raw);
    showMillivolts(raw);
  });

  writeBitsCheck_ = named(new QCheckBox(utf8("Биты записи установлены")), "writeBitsCheck");
  grid->addWidget(writeBitsCheck_, row++, 0, 1, 3);
  connect(writeBitsCheck_, &QCheckBox::toggled, this, [this](bool on) { device_.writeBits = on; });

  versionEdit_ = named(new QLineEdit(QString::fromStdString(device_.versionText())), "versionEdit");
  versionEdit_->setMaxLength(5);
  grid->addWidget(new QLabel(utf8("Версия прошивки")), row, 0);
  grid->addWidget(versionEdit_, row++, 1);
  connect(versionEdit_, &QLineEdit::editingFinished, this,
          [this] { device_.setVersion(versionEdit_->text().toLatin1().toStdString()); });

  stateSpin_ = named(new HexByteBox, "stateSpin");
  stateSpin_->setValue(device_.firmwareState());
  auto* stateButton = named(new QPushButton(utf8("Записать")), "stateButton");
  grid->addWidget(new QLabel(utf8("EEPROM[254]")), row, 0);
  grid->addWidget(stateSpin_, row, 1);
  grid->addWidget(stateButton, row++, 2);
  connect(stateButton, &QPushButton::clicked, this, [this] {
    device_.eeprom[sim::kFirmwareStateAddress] = static_cast<std::uint8_t>(stateSpin_->value());
    refresh();
  });

  latencySpin_ = named(new QSpinBox, "latencySpin");
  latencySpin_->setRange(0, static_cast<int>(kMaxLatencyUs));
  latencySpin_->setSingleStep(100);
  latencySpin_->setSuffix(utf8(" мкс"));
  latencySpin_->setValue(static_cast<int>(device_.latency.count()));
  grid->addWidget(new QLabel(utf8("Длительность передачи")), row, 0);
  grid->addWidget(latencySpin_, row++, 1);
  connect(latencySpin_, &QSpinBox::valueChanged, this,
          [this](int us) { device_.latency = std::chrono::microseconds(us); });
  return box;
}

void DevicePanel::addFaultRow(QGridLayout* grid, int row, const char* name, const char* caption,
                              const char* button, int maximum, void (DevicePanel::*arm)(int)) {
  auto* count = named(new QSpinBox, (std::string(name) + "Spin").c_str());
  count->setRange(0, maximum);
  count->setValue(1);
  auto* apply = named(new QPushButton(utf8(button)), (std::string(name) + "Button").c_str());
  grid->addWidget(new QLabel(utf8(caption)), row, 0);
  grid->addWidget(count, row, 1);
  grid->addWidget(apply, row, 2);
  connect(apply, &QPushButton::clicked, this, [this, count, arm] { (this->*arm)(count->value()); });
}

QWidget* DevicePanel::buildFaults() {
  auto* box = new QGroupBox(utf8("Сбои следующих передач"));
  auto* grid = new QGridLayout(box);
  constexpr int kMaxCount = 100;
  constexpr int kMaxTransfers = 1000000;
  int row = 0;
  addFaultRow(grid, row++, "busy", "Ответы «занят»", "Задать", kMaxCount, &DevicePanel::armBusy);
  addFaultRow(grid, row++, "failedReads", "Неудачные чтения", "Задать", kMaxCount,
              &DevicePanel::armFailedReads);
  addFaultRow(grid, row++, "failedSends", "Неудачные отправки", "Задать", kMaxCount,
              &DevicePanel::armFailedSends);
  addFaultRow(grid, row++, "corruptEcho", "Искажённое эхо записи", "Задать", kMaxCount,
              &DevicePanel::armCorruptEchoes);
  addFaultRow(grid, row++, "wrongChecksum", "Неверная сумма блока", "Задать", kMaxCount,
              &DevicePanel::armWrongChecksums);
  addFaultRow(grid, row++, "failedErase", "Сбой очистки", "Задать", kMaxCount,
              &DevicePanel::armFailedErases);
  addFaultRow(grid, row++, "inputReport", "Входной отчёт через N передач", "Отправить",
              kMaxTransfers, &DevicePanel::armInputReport);
  addFaultRow(grid, row++, "vanish", "Исчезнуть через N передач", "Задать", kMaxTransfers,
              &DevicePanel::armVanish);
  noteLabel_ = named(new QLabel, "noteLabel");
  noteLabel_->setWordWrap(true);
  grid->addWidget(noteLabel_, row++, 0, 1, 3);
  armedLabel_ = named(new QLabel, "armedLabel");
  grid->addWidget(armedLabel_, row, 0, 1, 2);
  disarmButton_ = named(new QPushButton(utf8("Снять все сбои")), "disarmButton");
  grid->addWidget(disarmButton_, row++, 2, Qt::AlignTop);
  connect(disarmButton_, &QPushButton::clicked, this, [this] {
    device_.disarmFaults();
    note(utf8("Все сбои сняты"));
    refresh();
  });
  grid->setRowStretch(row, 1);
  return box;
}

QWidget* DevicePanel::buildTransfers() {
  auto* box = new QGroupBox(utf8("Последние передачи (→ отправка, ← чтение; команда, байты)"));
  auto* line = new QVBoxLayout(box);
  transfersView_ = named(new QPlainTextEdit, "transfersView");
  transfersView_->setReadOnly(true);
  transfersView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  transfersView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const QFontMetrics metrics(transfersView_->font());
  // 25 bytes, the command and the arrow; as many lines as are kept.
  transfersView_->setMinimumWidth(metrics.horizontalAdvance(QString(92, u'0')));
  transfersView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const double margins = 2 * transfersView_->document()->documentMargin();
  transfersView_->setFixedHeight(metrics.lineSpacing() * static_cast<int>(TransferLog::kCapacity) +
                                 2 * transfersView_->frameWidth() + static_cast<int>(margins) + 4);
  line->addWidget(transfersView_);
  return box;
}

QWidget* DevicePanel::buildMemory() {
  auto* box = new QGroupBox(utf8("Память устройства"));
  auto* line = new QVBoxLayout(box);
  flashLabel_ = named(new QLabel, "flashLabel");
  stateLabel_ = named(new QLabel, "stateLabel");
  transfersLabel_ = named(new QLabel, "transfersLabel");
  for (QLabel* label : {flashLabel_, stateLabel_, transfersLabel_}) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(label);
  }
  return box;
}

void DevicePanel::note(const QString& text) { noteLabel_->setText(text); }

void DevicePanel::armBusy(int answers) {
  device_.scriptStatusNext(std::vector<int>(static_cast<std::size_t>(answers), kBusyStatus));
  note(utf8("Добавлено ответов «занят»: %1").arg(answers));
}

void DevicePanel::armFailedReads(int reads) {
  device_.failNextReads(reads);
  note(utf8("Не пройдут чтения: %1").arg(reads));
}

void DevicePanel::armFailedSends(int sends) {
  device_.failNextSends(sends);
  note(utf8("Не пройдут отправки: %1").arg(sends));
}

void DevicePanel::armCorruptEchoes(int echoes) {
  device_.corruptNextEchoes(echoes);
  note(utf8("Искажённое эхо записей: %1").arg(echoes));
}

void DevicePanel::armWrongChecksums(int blocks) {
  device_.wrongNextChecksums(blocks);
  note(utf8("Неверная сумма у блоков: %1").arg(blocks));
}

void DevicePanel::armFailedErases(int erases) {
  device_.failNextErases(erases);
  note(utf8("Не пройдут очистки: %1").arg(erases));
}

void DevicePanel::armInputReport(int afterTransfers) {
  device_.emitInputReportAfter(afterTransfers, kInputReport);
  note(afterTransfers == 0 ? utf8("Входной отчёт отправлен")
                           : utf8("Входной отчёт после передач: %1").arg(afterTransfers));
}

void DevicePanel::armVanish(int afterTransfers) {
  device_.disappearAfter(afterTransfers);
  note(afterTransfers == 0 ? utf8("Устройство исчезло")
                           : utf8("Устройство исчезнет после передач: %1").arg(afterTransfers));
  refresh();
}

void DevicePanel::refresh() {
  const bool plugged = bus_.plugged(sim::SimBus::kDevice);
  presenceLabel_->setText(plugged ? utf8("Устройство подключено") : utf8("Устройство отключено"));
  plugButton_->setEnabled(!plugged);
  unplugButton_->setEnabled(plugged);
  {
    const QSignalBlocker quiet(otherDeviceCheck_);
    otherDeviceCheck_->setChecked(bus_.plugged(sim::SimBus::kMouse));
  }
  {
    // The program's service commands can change them too.
    const QSignalBlocker quiet(writeBitsCheck_);
    writeBitsCheck_->setChecked(device_.writeBits);
  }
  // Follows the device unless someone is typing a value into it.
  if (!stateSpin_->hasFocus()) {
    const QSignalBlocker quiet(stateSpin_);
    stateSpin_->setValue(device_.firmwareState());
  }
  flashLabel_->setText(flashText(device_, image_));
  stateLabel_->setText(stateText(device_));
  static constexpr RussianForms kSends{"отправка", "отправки", "отправок"};
  static constexpr RussianForms kReads{"чтение", "чтения", "чтений"};
  transfersLabel_->setText(utf8("Передачи: ") + counted(device_.sends(), kSends) + utf8(", ") +
                           counted(device_.reads(), kReads));
  armedLabel_->setText(armedText(device_.armedFaults()));
  if (transfers_ && transfers_->recorded() != transfersShown_) {
    transfersShown_ = transfers_->recorded();
    transfersView_->setPlainText(transfersText(*transfers_));
  }
}

}  // namespace zk::demo
