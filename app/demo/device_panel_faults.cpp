// The device panel's faults: a row a fault, with a count to arm now or to
// keep for the next update and what is left of it, and the control that
// disarms them all.
#include "app/demo/device_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <string>
#include <vector>

#include "app/demo/panel_widgets.h"
#include "app/demo/russian_plural.h"
#include "ui/accessibility.h"

namespace zk::demo {
namespace {

// What the device sends when a key of it is pressed: any input report
// makes the program forget the device until the device set changes.
const std::vector<std::uint8_t> kInputReport = {0x00, 0x01};
// What is left of a fault stands indented below its row.
constexpr int kLeftIndentPx = 16;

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

}  // namespace zk::demo
