/*
 * Builds the window that shows and changes the simulated device, and keeps it current by polling.
 * The constructor puts the group boxes together; each build function creates its widgets and keeps
 * the pointers that refresh() later writes through, so all groups must be built before the first
 * refresh(). A user's edit goes from a signal handler straight to the bus or the device. Changes
 * made elsewhere come back the other way, through refresh(), which the timer runs and some
 * handlers call at once. Widgets that go both ways have their signals blocked during a refresh, so
 * showing a value never writes it back.
 */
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

#include "app/demo/panel_fonts.h"
#include "app/demo/panel_widgets.h"
#include "app/demo/russian_plural.h"

namespace zk::demo {
namespace {

// The caption beside `field`, which names it for assistive technology.
QLabel* buddyOf(QWidget* field, const char* caption) {
  // Made without a parent: the group box whose layout takes the label comes to own it.
  auto* label = new QLabel(utf8(caption));
  label->setBuddy(field);
  return label;
}

// Only the digits are put in upper case, so 10 gives 0x0A with a small x. The padding sets a least
// width and cuts nothing.
QString hexByte(unsigned value) {
  return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// A byte in hexadecimal, two digits after its prefix.
class HexByteBox final : public QSpinBox {
 public:
  HexByteBox() {
    setRange(0, 255);
    // Needed beside textFromValue(): the base also decides how typed digits are read, so typing 10
    // sets the value 16.
    setDisplayIntegerBase(16);
    setPrefix(QStringLiteral("0x"));
  }

 protected:
  // Returns the digits alone, as the spin box puts the prefix in front itself; 10 becomes 0A.
  QString textFromValue(int value) const override {
    return QString::number(value, 16).toUpper().rightJustified(2, u'0');
  }
};

}  // namespace

QString DevicePanel::flashText(const sim::SimDevice& device, std::span<const std::uint8_t> image) {
  // The result is empty when nothing differs. The test below is for that, not for a zero address,
  // so a difference at address 0 is still reported.
  const auto difference = sim::firstFlashDifference(device, image);
  if (!difference) return utf8("флеш = образ");
  return utf8("флеш ≠ образ, с адреса 0x") +
         QString::number(*difference, 16).toUpper().rightJustified(5, u'0');
}

// One line per entry, in the log's own order. A sent command 5 with the bytes 1 and 2 reads "→
// 0x05  01 02".
QString DevicePanel::transfersText(const TransferLog& transfers) {
  QStringList lines;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const TransferLog::Entry& entry = transfers.at(i);
    QString line = (entry.direction == TransferDirection::Sent ? utf8("→ ") : utf8("← ")) +
                   hexByte(entry.command) + u' ';
    for (std::size_t b = 0; b < entry.length; ++b) {
      line += u' ' + QString::number(entry.bytes[b], 16).toUpper().rightJustified(2, u'0');
    }
    // A failed transfer keeps its bytes in the line; the mark only follows them.
    if (!entry.ok) line += utf8("  сбой");
    lines << line;
  }
  // No newline after the last entry: it would add an empty line, for which the view's fixed height
  // has no room.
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
  // Takes up the spare height when the faults' column is the taller, so the three groups stay
  // together at the top.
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
  // The content has its layout by now, as QScrollArea requires. The area then owns the content
  // and, not being set resizable, leaves it at its own size.
  scroll->setWidget(content);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->addWidget(scroll);

  refreshTimer_ = named(new QTimer(this), "refreshTimer");
  refreshTimer_->setInterval(kRefreshIntervalMs);
  connect(refreshTimer_, &QTimer::timeout, this, &DevicePanel::refresh);
  refreshTimer_->start();
  // Fills the labels now, not after the first interval, so that the size hint taken below counts
  // their texts.
  refresh();
  // Every text that changes has the room of its longest one: the panel's
  // contents keep this size, measured as their style draws them, and the
  // panel is never larger.
  ensurePolished();
  content->ensurePolished();
  content->setFixedSize(content->sizeHint());
  // DemoSession::show() reads maximumSize() as the size of the whole panel, so this limit also
  // decides the placement. With no margins and no frame around the scroll area, the content fits
  // it exactly.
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

  // Refreshing at once switches the label and both buttons without waiting for the timer.
  connect(plugButton_, &QPushButton::clicked, this, [this] {
    bus_.plug(sim::SimBus::kDevice);
    refresh();
  });
  connect(unplugButton_, &QPushButton::clicked, this, [this] {
    bus_.unplug(sim::SimBus::kDevice);
    refresh();
  });
  // toggled also fires when code changes the box, which is why refresh() blocks its signals.
  connect(otherDeviceCheck_, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      bus_.plug(sim::SimBus::kMouse);
    else
      bus_.unplug(sim::SimBus::kMouse);
  });
  return box;
}

// Battery, version and latency are read from the device only here, and refresh() leaves their
// fields alone. The device must therefore be set up before the panel is made, as DemoSession does
// with the latency.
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
  // Shows the longest text first, 65535 giving 71590 mV, and keeps its width as the label's
  // minimum. Later values then cannot outgrow the size the constructor measures.
  showMillivolts(batterySpin_->maximum());
  batteryMvLabel_->setMinimumWidth(batteryMvLabel_->sizeHint().width());
  showMillivolts(device_.battery);
  // The spin box's range ends at 65535, so the cast to 16 bits loses nothing.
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
  // editingFinished comes with Enter or when the focus leaves, so a half-typed version does not
  // reach the device. Latin-1 has one byte per character, so at most five are passed on.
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
  // The same upper limit as the --latency-us option has, so a latency accepted there fits here
  // unclipped.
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

QWidget* DevicePanel::buildTransfers(const QFont& font) {
  auto* box = new QGroupBox(utf8("Последние передачи (→ отправка, ← чтение; команда, байты)"));
  auto* line = new QVBoxLayout(box);
  transfersView_ = named(new QPlainTextEdit, "transfersView");
  transfersView_->setReadOnly(true);
  transfersView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  transfersView_->setFont(font);
  // Taken after setFont(), so it measures the trace font. A line of 25 bytes needs 2 characters
  // for the arrow, 5 for the command and 3 per byte, 82 in all; the failure mark adds 6, which
  // leaves 4 of the 92 to spare.
  const QFontMetrics metrics(transfersView_->font());
  // 25 bytes, the command and the arrow; as many lines as are kept.
  transfersView_->setMinimumWidth(metrics.horizontalAdvance(QString(92, u'0')));
  transfersView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The document's margin lies above the first line and below the last. The height has to include
  // both, since the scroll bar that could reach a hidden line is off.
  const double margins = 2 * transfersView_->document()->documentMargin();
  transfersView_->setFixedHeight(metrics.lineSpacing() * static_cast<int>(TransferLog::kCapacity) +
                                 2 * transfersView_->frameWidth() + static_cast<int>(margins) + 4);
  line->addWidget(transfersView_);
  return box;
}

// The labels stay empty here; refresh() gives them their texts.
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
  // Accepting hides the panel but does not delete it, as DemoSession owns it. The signal carries
  // the closing on to the program's window.
  event->accept();
  emit closed();
}

void DevicePanel::refresh() {
  const bool plugged = bus_.plugged(sim::SimBus::kDevice);
  presenceLabel_->setText(plugged ? utf8("Устройство подключено") : utf8("Устройство отключено"));
  plugButton_->setEnabled(!plugged);
  unplugButton_->setEnabled(plugged);
  {
    // Without this, setChecked() would run the toggled handler, and a mere display update would
    // plug or unplug the mouse.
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
  // The forms that go with 1, 2 and 5, in this order.
  static constexpr RussianForms kSends{"отправка", "отправки", "отправок"};
  static constexpr RussianForms kReads{"чтение", "чтения", "чтений"};
  transfersLabel_->setText(utf8("Передачи: ") + counted(device_.sends(), kSends) + utf8(", ") +
                           counted(device_.reads(), kReads));
  // Read once for the whole pass, so every row and both totals describe the same moment.
  const sim::SimDevice::ArmedFaults armed = device_.armedFaults();
  int armedCount = 0;
  int keptCount = 0;
  // The index serves as the Fault value and as the place in forUpdate_ and leftLabels_, so all
  // three must keep the same order, from 0 without gaps.
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    const int count = left(static_cast<Fault>(i), armed);
    // Counts kinds of fault, not occurrences: one with three left adds 1. A fault can be in both
    // totals.
    armedCount += count > 0 ? 1 : 0;
    keptCount += forUpdate_[i] ? 1 : 0;
    leftLabels_[i]->setText(leftText(static_cast<Fault>(i), count, forUpdate_[i]));
  }
  armedLabel_->setText(armedText(armedCount, keptCount));
  // The text is set again only after new transfers, because setPlainText() would drop the reader's
  // selection and scroll position at each tick. Without a log the view stays empty.
  if (transfers_ && transfers_->recorded() != transfersShown_) {
    transfersShown_ = transfers_->recorded();
    transfersView_->setPlainText(transfersText(*transfers_));
  }
}

}  // namespace zk::demo
