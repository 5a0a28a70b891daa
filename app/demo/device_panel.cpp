#include "app/demo/device_panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <vector>

#include "app/demo/panel_fonts.h"
#include "app/demo/russian_plural.h"
#include "ui/accessibility.h"

namespace zk::demo {
namespace {

// What the device sends when a key of it is pressed: any input report
// makes the program forget the device until the device set changes.
const std::vector<std::uint8_t> kInputReport = {0x00, 0x01};
// What is left of a fault stands indented below its row.
constexpr int kLeftIndentPx = 16;

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

// The caption beside `field`, which names it for assistive technology.
QLabel* buddyOf(QWidget* field, const char* caption) {
  auto* label = new QLabel(utf8(caption));
  label->setBuddy(field);
  return label;
}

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

namespace {

constexpr RussianForms kTransfers{"передачу", "передачи", "передач"};
constexpr RussianForms kFaults{"сбой", "сбоя", "сбоев"};

bool isCountdown(DevicePanel::Fault fault) {
  return fault == DevicePanel::Fault::InputReport || fault == DevicePanel::Fault::Vanish;
}

}  // namespace

int DevicePanel::left(Fault fault, const sim::SimDevice::ArmedFaults& armed) {
  switch (fault) {
    case Fault::Busy: return armed.busyStatuses;
    case Fault::FailedReads: return armed.failedReads;
    case Fault::FailedSends: return armed.failedSends;
    case Fault::CorruptEchoes: return armed.corruptEchoes;
    case Fault::WrongChecksums: return armed.wrongChecksums;
    case Fault::FailedErases: return armed.failedErases;
    case Fault::InputReport: return armed.inputReportIn;
    case Fault::Vanish: return armed.vanishIn;
  }
  return 0;
}

QString DevicePanel::leftText(Fault fault, int left, std::optional<int> forUpdate) {
  QStringList parts;
  if (left > 0) {
    parts << (isCountdown(fault) ? utf8("через ") + counted(left, kTransfers)
                                 : utf8("ещё %1").arg(left));
  }
  if (forUpdate) {
    QString count = QString::number(*forUpdate);
    if (isCountdown(fault)) {
      // 0 is at the click itself.
      count = *forUpdate == 0 ? utf8("сразу") : utf8("через ") + counted(*forUpdate, kTransfers);
    }
    parts << utf8("к обновлению: ") + count;
  }
  return parts.join(utf8("; "));
}

QString DevicePanel::armedText(int armed, int forUpdate) {
  QStringList parts;
  if (armed > 0) parts << utf8("Взведено: ") + counted(armed, kFaults);
  if (forUpdate > 0) parts << utf8("к обновлению: ") + counted(forUpdate, kFaults);
  if (parts.isEmpty()) return utf8("Сбоев нет");
  return parts.join(utf8(", "));
}

QString DevicePanel::transfersText(const TransferLog& transfers) {
  QStringList lines;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const TransferLog::Entry& entry = transfers.at(i);
    QString line = (entry.direction == TransferDirection::Sent ? utf8("→ ") : utf8("← ")) +
                   hexByte(entry.command) + u' ';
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
  const PanelFonts fonts = makePanelFonts();
  setFont(fonts.text);

  // The device on the left, its faults on the right, the transfers below
  // both: narrow enough for a 1024-pixel screen.
  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(buildConnection());
  left->addWidget(buildDeviceState());
  left->addWidget(buildMemory());
  left->addStretch();
  columns->addLayout(left);
  columns->addWidget(buildFaults());
  auto* rows = new QVBoxLayout;
  rows->addLayout(columns);
  rows->addWidget(buildTransfers(fonts.trace));
  // Inside a scroll area of its own: on a screen too small for the panel
  // beside the window it is made smaller and scrolls.
  auto* content = named(new QWidget, "panelContent");
  content->setLayout(rows);
  auto* scroll = named(new QScrollArea, "panelScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // No stop of the keyboard's own: it scrolls to the control that has the
  // focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(content);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->addWidget(scroll);

  refreshTimer_ = named(new QTimer(this), "refreshTimer");
  refreshTimer_->setInterval(kRefreshIntervalMs);
  connect(refreshTimer_, &QTimer::timeout, this, &DevicePanel::refresh);
  refreshTimer_->start();
  refresh();
  // Every text that changes has the room of its longest one: the panel's
  // contents keep this size, measured as their style draws them, and the
  // panel is never larger.
  ensurePolished();
  content->ensurePolished();
  content->setFixedSize(content->sizeHint());
  setMaximumSize(content->size());
  resize(content->size());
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
  grid->addWidget(buddyOf(batterySpin_, "Сырое значение батареи"), row, 0);
  grid->addWidget(batterySpin_, row, 1);
  grid->addWidget(batteryMvLabel_, row++, 2);
  auto showMillivolts = [this](int raw) {
    // As the program converts it: raw * 1.0924, truncated.
    batteryMvLabel_->setText(utf8("≈ %1 мВ").arg(static_cast<int>(raw * 1.0924)));
  };
  showMillivolts(batterySpin_->maximum());
  batteryMvLabel_->setMinimumWidth(batteryMvLabel_->sizeHint().width());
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
  grid->addWidget(buddyOf(versionEdit_, "Версия прошивки"), row, 0);
  grid->addWidget(versionEdit_, row++, 1);
  connect(versionEdit_, &QLineEdit::editingFinished, this,
          [this] { device_.setVersion(versionEdit_->text().toLatin1().toStdString()); });

  stateSpin_ = named(new HexByteBox, "stateSpin");
  stateSpin_->setValue(device_.firmwareState());
  auto* stateButton = named(new QPushButton(utf8("Записать")), "stateButton");
  stateButton->setAccessibleName(utf8("EEPROM[254]: записать"));
  grid->addWidget(buddyOf(stateSpin_, "EEPROM[254]"), row, 0);
  grid->addWidget(stateSpin_, row, 1);
  grid->addWidget(stateButton, row++, 2);
  connect(stateButton, &QPushButton::clicked, this, [this] {
    device_.eeprom[sim::kFirmwareStateAddress] = static_cast<std::uint8_t>(stateSpin_->value());
    refresh();
  });

  latencySpin_ = named(new QSpinBox, "latencySpin");
  latencySpin_->setRange(0, static_cast<int>(kMaxTransferLatency.count()));
  latencySpin_->setSingleStep(100);
  latencySpin_->setSuffix(utf8(" мкс"));
  latencySpin_->setValue(static_cast<int>(device_.latency.count()));
  grid->addWidget(buddyOf(latencySpin_, "Длительность передачи"), row, 0);
  grid->addWidget(latencySpin_, row++, 1);
  connect(latencySpin_, &QSpinBox::valueChanged, this,
          [this](int us) { device_.latency = std::chrono::microseconds(us); });
  return box;
}

void DevicePanel::addFaultRow(QGridLayout* grid, int row, Fault fault, const char* name,
                              const char* caption, const char* button, int maximum) {
  auto* count = named(new QSpinBox, (std::string(name) + "Spin").c_str());
  count->setRange(0, maximum);
  count->setValue(1);
  auto* apply = named(new QPushButton(utf8(button)), (std::string(name) + "Button").c_str());
  auto* leftLabel = named(new QLabel, (std::string(name) + "Left").c_str());
  // Room for the longest it shows, empty or not.
  leftLabel->setIndent(kLeftIndentPx);
  leftLabel->setText(leftText(fault, maximum, maximum));
  leftLabel->setMinimumSize(leftLabel->sizeHint());
  leftLabel->clear();
  leftLabels_[static_cast<std::size_t>(fault)] = leftLabel;
  auto* captionLabel = new QLabel(utf8(caption));
  captionLabel->setBuddy(count);
  // Every row's box and button would be named after the group alone.
  // The name is told inside the panel's own quotes: the row's quotes are
  // the inner kind there.
  const QString rowName =
      utf8(caption).replace(QChar(u'«'), QChar(u'„')).replace(QChar(u'»'), QChar(u'“'));
  count->setAccessibleName(rowName + utf8(": количество"));
  apply->setAccessibleName(rowName + utf8(": ") + utf8(button).toLower());
  // Empty, it would take the group's name too.
  nameReadout(leftLabel, rowName);
  // What is left goes on a line of its own below the row, indented.
  grid->addWidget(captionLabel, row, 0);
  grid->addWidget(count, row, 1);
  grid->addWidget(apply, row, 2);
  grid->addWidget(leftLabel, row + 1, 0, 1, 3);
  connect(apply, &QPushButton::clicked, this, [this, count, fault] {
    auto& kept = forUpdate_[static_cast<std::size_t>(fault)];
    if (!forUpdateCheck_->isChecked()) {
      armOnDevice(fault, count->value());
    } else if (count->value() > 0 || isCountdown(fault)) {
      kept = count->value();
    } else {
      kept.reset();
    }
    refresh();
  });
}

QWidget* DevicePanel::buildFaults() {
  auto* box = new QGroupBox(utf8("Сбои"));
  auto* grid = new QGridLayout(box);
  constexpr int kMaxCount = 100;
  constexpr int kMaxTransfers = 1000000;
  int row = 0;
  forUpdateCheck_ =
      named(new QCheckBox(utf8("К обновлению: отсчёт от нажатия «Обновление прошивки»")),
            "forUpdateCheck");
  forUpdateCheck_->setToolTip(
      utf8("Сбои ждут начала обновления; иначе они действуют с ближайших передач, "
           "и опрос состояния может израсходовать их раньше"));
  grid->addWidget(forUpdateCheck_, row++, 0, 1, 3);
  // Each fault takes two rows: its controls, and what is left of it.
  addFaultRow(grid, row, Fault::Busy, "busy", "Ответы «занят»", "Задать", kMaxCount);
  addFaultRow(grid, row += 2, Fault::FailedReads, "failedReads", "Неудачные чтения", "Задать",
              kMaxCount);
  addFaultRow(grid, row += 2, Fault::FailedSends, "failedSends", "Неудачные отправки", "Задать",
              kMaxCount);
  addFaultRow(grid, row += 2, Fault::CorruptEchoes, "corruptEcho", "Искажённое эхо записи",
              "Задать", kMaxCount);
  addFaultRow(grid, row += 2, Fault::WrongChecksums, "wrongChecksum", "Неверная сумма блока",
              "Задать", kMaxCount);
  addFaultRow(grid, row += 2, Fault::FailedErases, "failedErase", "Сбой очистки", "Задать",
              kMaxCount);
  addFaultRow(grid, row += 2, Fault::InputReport, "inputReport", "Входной отчёт через N передач",
              "Отправить", kMaxTransfers);
  addFaultRow(grid, row += 2, Fault::Vanish, "vanish", "Исчезнуть через N передач", "Задать",
              kMaxTransfers);
  row += 2;
  armedLabel_ = named(new QLabel, "armedLabel");
  grid->addWidget(armedLabel_, row, 0, 1, 2);
  disarmButton_ = named(new QPushButton(utf8("Снять все сбои")), "disarmButton");
  grid->addWidget(disarmButton_, row++, 2);
  connect(disarmButton_, &QPushButton::clicked, this, [this] {
    device_.disarmFaults();
    forUpdate_.fill(std::nullopt);
    refresh();
  });
  grid->setColumnStretch(0, 1);
  return box;
}

QWidget* DevicePanel::buildTransfers(const QFont& font) {
  auto* box = new QGroupBox(utf8("Последние передачи (→ отправка, ← чтение; команда, байты)"));
  auto* line = new QVBoxLayout(box);
  transfersView_ = named(new QPlainTextEdit, "transfersView");
  transfersView_->setReadOnly(true);
  transfersView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  transfersView_->setFont(font);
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

void DevicePanel::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}

void DevicePanel::armOnDevice(Fault fault, int count) {
  switch (fault) {
    case Fault::Busy:
      device_.scriptStatusNext(std::vector<int>(static_cast<std::size_t>(count), kBusyStatus));
      break;
    case Fault::FailedReads: device_.failNextReads(count); break;
    case Fault::FailedSends: device_.failNextSends(count); break;
    case Fault::CorruptEchoes: device_.corruptNextEchoes(count); break;
    case Fault::WrongChecksums: device_.wrongNextChecksums(count); break;
    case Fault::FailedErases: device_.failNextErases(count); break;
    case Fault::InputReport: device_.emitInputReportAfter(count, kInputReport); break;
    case Fault::Vanish: device_.disappearAfter(count); break;
  }
}

void DevicePanel::updateStarting() {
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    if (forUpdate_[i]) armOnDevice(static_cast<Fault>(i), *forUpdate_[i]);
  }
  forUpdate_.fill(std::nullopt);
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
  const sim::SimDevice::ArmedFaults armed = device_.armedFaults();
  int armedCount = 0;
  int keptCount = 0;
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    const int count = left(static_cast<Fault>(i), armed);
    armedCount += count > 0 ? 1 : 0;
    keptCount += forUpdate_[i] ? 1 : 0;
    leftLabels_[i]->setText(leftText(static_cast<Fault>(i), count, forUpdate_[i]));
  }
  armedLabel_->setText(armedText(armedCount, keptCount));
  if (transfers_ && transfers_->recorded() != transfersShown_) {
    transfersShown_ = transfers_->recorded();
    transfersView_->setPlainText(transfersText(*transfers_));
  }
}

}  // namespace zk::demo
