// The demo's device panel as a person reads it: Russian texts with the
// right plural forms, every armed fault with what is left of it, one
// control that disarms them all, and the program's last transfers in hex.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/demo/demo_session.h"
#include "app/demo/device_panel.h"
#include "app/demo/russian_plural.h"
#include "app/demo/transfer_log.h"
#include "demo_under_test.h"
#include "device_contract.h"
#include "device_model/sim_device.h"
#include "fakes.h"
#include "platform/sim_bus/sim_bus.h"

namespace zk::demo {
namespace {

using namespace std::chrono_literals;

std::string text(const QString& s) { return s.toStdString(); }

TEST(RussianPlural, NumbersTakeTheFormsOfOneFewAndMany) {
  const RussianForms sends{"отправка", "отправки", "отправок"};
  const struct {
    long long n;
    const char* expected;
  } rows[] = {
      {0, "0 отправок"},         {1, "1 отправка"},     {2, "2 отправки"},
      {4, "4 отправки"},         {5, "5 отправок"},     {10, "10 отправок"},
      {11, "11 отправок"},       {12, "12 отправок"},   {14, "14 отправок"},
      {15, "15 отправок"},       {21, "21 отправка"},   {22, "22 отправки"},
      {24, "24 отправки"},       {25, "25 отправок"},   {101, "101 отправка"},
      {111, "111 отправок"},     {112, "112 отправок"}, {1002, "1002 отправки"},
      {13320, "13320 отправок"},
  };
  for (const auto& row : rows) EXPECT_EQ(text(counted(row.n, sends)), row.expected) << row.n;
}

class Panel : public ::testing::Test {
 protected:
  // The first 0x123 bytes of the image are what the device holds, so its
  // flash first differs at 0x06123.
  static std::vector<std::uint8_t> imageDifferingAt0x123() {
    std::vector<std::uint8_t> image(0x1A000, 0x00);
    for (std::uint32_t i = 0; i <= 0x123; ++i) image[i] = sim::oldFirmwareByte(0x6000 + i);
    image[0x123] = static_cast<std::uint8_t>(~image[0x123]);
    return image;
  }

  template <typename Widget = QWidget>
  Widget* child(const char* name) {
    auto* widget = panel.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  void arm(const char* fault, int count) {
    child<QSpinBox>((std::string(fault) + "Spin").c_str())->setValue(count);
    child<QPushButton>((std::string(fault) + "Button").c_str())->click();
  }
  std::string armed() {
    panel.refresh();
    return text(child<QLabel>("armedLabel")->text());
  }
  static constexpr const char* kFaults[] = {"busy",        "failedReads",   "failedSends",
                                            "corruptEcho", "wrongChecksum", "failedErase",
                                            "inputReport", "vanish"};
  static std::string spin(const char* fault) { return std::string(fault) + "Spin"; }
  // What each fault's row says is left of it, in the order of kFaults.
  std::vector<std::string> leftOfEachFault() {
    panel.refresh();
    std::vector<std::string> left;
    for (const char* fault : kFaults) {
      left.push_back(text(child<QLabel>((std::string(fault) + "Left").c_str())->text()));
    }
    return left;
  }
  // Every text of the panel that is not about the transfers or the
  // device's presence.
  std::vector<std::string> faultTexts() {
    panel.refresh();
    std::vector<std::string> texts;
    for (const QLabel* label : panel.findChildren<QLabel*>()) {
      const QString name = label->objectName();
      if (name == u"transfersLabel" || name == u"presenceLabel") continue;
      texts.push_back(text(label->text()));
    }
    return texts;
  }
  sim::SimDevice& device() { return bus.device(); }
  // A transfer straight to the device, as the program's would go.
  bool send() {
    sim::wire::Frame out{};
    out[sim::wire::kCommand] = sim::op::kReadBattery;
    return device().SetFeature(out);
  }
  bool read() {
    sim::wire::Frame in{};
    return device().GetFeature(in);
  }

  sim::SimBus bus;
  std::vector<std::uint8_t> image = imageDifferingAt0x123();
  DevicePanel panel{bus, image};
};

TEST_F(Panel, FlashAndTransferCountsInRussian) {
  panel.refresh();
  EXPECT_EQ(text(child<QLabel>("flashLabel")->text()), "флеш ≠ образ, с адреса 0x06123");
  for (std::uint32_t i = 0; i < image.size(); ++i) device().flash[0x6000 + i] = image[i];
  for (int i = 0; i < 21; ++i) send();
  for (int i = 0; i < 22; ++i) read();
  panel.refresh();
  EXPECT_EQ(text(child<QLabel>("flashLabel")->text()), "флеш = образ");
  EXPECT_EQ(text(child<QLabel>("transfersLabel")->text()), "Передачи: 21 отправка, 22 чтения");
}

// What is left of each fault beside its row, in Russian word order.
TEST(PanelTexts, WhatIsLeftOfAFaultReadsAsRussian) {
  using F = DevicePanel::Fault;
  const struct {
    F fault;
    int left;
    std::optional<int> forUpdate;
    const char* expected;
  } rows[] = {
      {F::Busy, 0, std::nullopt, ""},
      {F::Busy, -1, std::nullopt, ""},
      {F::Busy, 3, std::nullopt, "ещё 3"},
      {F::FailedErases, 1, 2, "ещё 1; к обновлению: 2"},
      {F::WrongChecksums, 0, 21, "к обновлению: 21"},
      {F::InputReport, 1, std::nullopt, "через 1 передачу"},
      {F::InputReport, 0, 0, "к обновлению: сразу"},
      {F::Vanish, 2000, std::nullopt, "через 2000 передач"},
      {F::Vanish, -1, 22, "к обновлению: через 22 передачи"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(DevicePanel::leftText(row.fault, row.left, row.forUpdate)), row.expected)
        << row.expected;
  }
  EXPECT_EQ(text(DevicePanel::armedText(0, 0)), "Сбоев нет");
  EXPECT_EQ(text(DevicePanel::armedText(2, 0)), "Взведено: 2 сбоя");
  EXPECT_EQ(text(DevicePanel::armedText(5, 1)), "Взведено: 5 сбоев, к обновлению: 1 сбой");
  EXPECT_EQ(text(DevicePanel::armedText(0, 21)), "к обновлению: 21 сбой");
}

TEST_F(Panel, ShowsEveryArmedFaultWithWhatIsLeftAndDisarmsAllAtOnce) {
  EXPECT_EQ(armed(), "Сбоев нет");
  arm("busy", 3);
  arm("failedReads", 1);
  arm("failedSends", 2);
  arm("corruptEcho", 5);
  arm("wrongChecksum", 21);
  arm("failedErase", 1);
  arm("inputReport", 40);
  arm("vanish", 1000);
  EXPECT_EQ(armed(), "Взведено: 8 сбоев");
  EXPECT_EQ(leftOfEachFault(),
            (std::vector<std::string>{"ещё 3", "ещё 1", "ещё 2", "ещё 5", "ещё 21", "ещё 1",
                                      "через 40 передач", "через 1000 передач"}));

  // Two failed sends, one failed read, then a read answered busy: the used
  // up faults leave their rows, the others count down.
  EXPECT_FALSE(send());
  EXPECT_FALSE(send());
  EXPECT_FALSE(read());
  EXPECT_TRUE(read());
  EXPECT_EQ(armed(), "Взведено: 6 сбоев");
  EXPECT_EQ(leftOfEachFault(),
            (std::vector<std::string>{"ещё 2", "", "", "ещё 5", "ещё 21", "ещё 1",
                                      "через 36 передач", "через 996 передач"}));

  child<QPushButton>("disarmButton")->click();
  EXPECT_EQ(armed(), "Сбоев нет");
  EXPECT_EQ(leftOfEachFault(), std::vector<std::string>(8, ""));
  const sim::SimDevice::ArmedFaults left = device().armedFaults();
  EXPECT_EQ(left.busyStatuses + left.failedSends + left.failedReads + left.corruptEchoes +
                left.wrongChecksums + left.failedErases,
            0);
  EXPECT_EQ(left.vanishIn, -1);
  EXPECT_EQ(left.inputReportIn, -1);
  EXPECT_TRUE(send());
  EXPECT_TRUE(read());
}

// A fault used up leaves nothing behind: once the input report is out and
// the device has vanished, the panel's texts are what they were before.
TEST_F(Panel, AUsedUpFaultLeavesNoTrace) {
  const std::vector<std::string> before = faultTexts();
  arm("inputReport", 1);
  arm("vanish", 3);
  EXPECT_NE(faultTexts(), before);
  for (int i = 0; i < 3; ++i) send();
  ASSERT_FALSE(device().present());
  EXPECT_EQ(armed(), "Сбоев нет");
  EXPECT_EQ(faultTexts(), before);
}

// However many faults are armed, and with the longest texts they show,
// the panel keeps its size and every text has room.
TEST_F(Panel, KeepsItsSizeWhateverIsArmed) {
  panel.show();
  const QSize built = panel.size();
  child<QCheckBox>("forUpdateCheck")->setChecked(true);
  for (const char* fault : kFaults) arm(fault, child<QSpinBox>(spin(fault).c_str())->maximum());
  child<QCheckBox>("forUpdateCheck")->setChecked(false);
  for (const char* fault : kFaults) arm(fault, child<QSpinBox>(spin(fault).c_str())->maximum());
  device().battery = 65535;
  child<QSpinBox>("batterySpin")->setValue(65535);
  panel.refresh();
  QApplication::processEvents();
  EXPECT_EQ(panel.height(), built.height());
  EXPECT_EQ(panel.width(), built.width());
  for (const QLabel* label : panel.findChildren<QLabel*>()) {
    EXPECT_LE(label->sizeHint().width(), label->width()) << text(label->text());
    EXPECT_LE(label->sizeHint().height(), label->height()) << text(label->text());
  }
  child<QPushButton>("disarmButton")->click();
  QApplication::processEvents();
  EXPECT_EQ(panel.height(), built.height());
  EXPECT_EQ(panel.width(), built.width());
}

TEST_F(Panel, CaptionsReadAsRussian) {
  QStringList captions;
  for (const QLabel* label : panel.findChildren<QLabel*>()) captions << label->text();
  EXPECT_TRUE(captions.contains(QString::fromUtf8("Сырое значение батареи")))
      << text(captions.join(u'|'));
}

// A screen reader tells every row's box and button apart by its row, and
// the device's fields by the caption beside them.
TEST_F(Panel, FieldsAndButtonsAreNamedAfterTheirRowForAssistiveTechnology) {
  const auto named = [this](const char* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child(object));
    return iface ? text(iface->text(QAccessible::Name)) : std::string("(none)");
  };
  const struct {
    const char* fault;
    const char* row;
    const char* button;
  } rows[] = {
      {"busy", "Ответы „занят“", "задать"},
      {"failedReads", "Неудачные чтения", "задать"},
      {"failedSends", "Неудачные отправки", "задать"},
      {"corruptEcho", "Искажённое эхо записи", "задать"},
      {"wrongChecksum", "Неверная сумма блока", "задать"},
      {"failedErase", "Сбой очистки", "задать"},
      {"inputReport", "Входной отчёт через N передач", "отправить"},
      {"vanish", "Исчезнуть через N передач", "задать"},
  };
  for (const auto& row : rows) {
    // What is left of the fault, empty here, is told with its row.
    EXPECT_EQ(named((std::string(row.fault) + "Left").c_str()), row.row);
    EXPECT_EQ(named((std::string(row.fault) + "Spin").c_str()),
              std::string(row.row) + ": количество");
    EXPECT_EQ(named((std::string(row.fault) + "Button").c_str()),
              std::string(row.row) + ": " + row.button);
  }
  const struct {
    const char* object;
    const char* name;
  } fields[] = {
      {"batterySpin", "Сырое значение батареи"},
      {"versionEdit", "Версия прошивки"},
      {"stateSpin", "EEPROM[254]"},
      {"stateButton", "EEPROM[254]: записать"},
      {"latencySpin", "Длительность передачи"},
  };
  for (const auto& field : fields) EXPECT_EQ(named(field.object), field.name);

  // The count's caption is the label of its box.
  QAccessibleInterface* busy = QAccessible::queryAccessibleInterface(child("busySpin"));
  ASSERT_NE(busy, nullptr);
  std::vector<std::string> labels;
  for (const auto& [label, relation] : busy->relations(QAccessible::Label))
    labels.push_back(text(label->text(QAccessible::Name)));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Ответы «занят»"), labels.end());
}

TEST(TransferLog, KeepsTheLastTransfersWithTheCommandOfTheirSend) {
  TransferLog log;
  contract::Frame report{};
  for (int i = 0; i < 10; ++i) {
    report[contract::kH1] = static_cast<std::uint8_t>(i);
    report[contract::kCommandByte] = static_cast<std::uint8_t>(0x40 + i);
    log.record(TransferDirection::Sent, report.data(), report.size(), true);
    // The answer's last byte is its status, not a command.
    report[contract::kStatusByte] = 0x05;
    log.record(TransferDirection::Read, report.data(), report.size(), i % 2 == 0);
  }
  ASSERT_EQ(log.size(), TransferLog::kCapacity);
  EXPECT_EQ(log.recorded(), 20u);
  // Oldest first: the send and read of i = 6 to 9.
  for (std::size_t k = 0; k < log.size(); ++k) {
    const TransferLog::Entry& entry = log.at(k);
    const int i = 6 + static_cast<int>(k / 2);
    const bool sent = entry.direction == TransferDirection::Sent;
    EXPECT_EQ(sent, k % 2 == 0) << k;
    EXPECT_EQ(entry.command, 0x40 + i) << k;
    EXPECT_EQ(entry.bytes[1], i) << k;
    EXPECT_EQ(entry.ok, sent || i % 2 == 0) << k;
  }
  const QStringList lines = DevicePanel::transfersText(log).split(u'\n');
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(text(lines[0]),
            "→ 0x46  00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 46");
  EXPECT_EQ(text(lines[3]),
            "← 0x47  00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05  "
            "сбой");
}

// The demo's panel is fed by the program's own protocol: what the device
// last received is the last send the panel shows.
TEST(DemoPanel, ShowsTheProgramsLastTransfersFromTheProtocolsTrace) {
  test::FakeBox box;
  test::FakeWait wait;
  test::DemoUnderTest session(
      {.box = box, .wait = wait, .transferLatency = 0us, .pluggedAtStart = true});
  auto* view = session.panel().findChild<QPlainTextEdit*>(QStringLiteral("transfersView"));
  ASSERT_NE(view, nullptr);
  QElapsedTimer clock;
  clock.start();
  while (session.device().reads() < 6 && clock.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_GE(session.device().reads(), 6) << "the poll did not run";
  session.panel().refresh();

  QString sent =
      QStringLiteral("→ 0x") +
      QString::number(session.device().lastCommand(), 16).toUpper().rightJustified(2, u'0') + u' ';
  for (std::uint8_t b : session.device().lastReceived()) {
    sent += u' ' + QString::number(b, 16).toUpper().rightJustified(2, u'0');
  }
  const QStringList lines = view->toPlainText().split(u'\n');
  ASSERT_EQ(lines.size(), static_cast<int>(TransferLog::kCapacity));
  QString lastSend;
  for (const QString& line : lines)
    if (line.startsWith(u'→')) lastSend = line;
  EXPECT_EQ(text(lastSend), text(sent));
  EXPECT_TRUE(lines.back().startsWith(u'←')) << text(lines.back());
}

// Faults kept for the update wait through the idle poll and are armed by
// the click of the update button, counted from there: its first exchange,
// the read of the write bits, meets the busy answers.
TEST(DemoPanel, FaultsForTheUpdateAreCountedFromTheClickOfTheUpdateButton) {
  test::FakeBox box;
  test::FakeWait wait;
  test::DemoUnderTest session(
      {.box = box, .wait = wait, .transferLatency = 0us, .pluggedAtStart = true});
  sim::SimDevice& device = session.device();
  auto* b1 = session.form().findChild<QPushButton*>(QStringLiteral("B1"));
  ASSERT_NE(b1, nullptr);
  const auto runUntil = [](const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  };
  ASSERT_TRUE(runUntil([b1] { return b1->isEnabled(); })) << "the poll did not find the device";

  DevicePanel& panel = session.panel();
  panel.findChild<QCheckBox*>(QStringLiteral("forUpdateCheck"))->setChecked(true);
  const auto arm = [&panel](const char* fault, int count) {
    panel.findChild<QSpinBox*>(QString::fromLatin1(fault) + QStringLiteral("Spin"))
        ->setValue(count);
    panel.findChild<QPushButton*>(QString::fromLatin1(fault) + QStringLiteral("Button"))->click();
  };
  arm("busy", 2);
  arm("vanish", 2000);
  const auto leftOf = [&panel](const char* fault) {
    return text(
        panel.findChild<QLabel*>(QString::fromLatin1(fault) + QStringLiteral("Left"))->text());
  };
  EXPECT_EQ(leftOf("busy"), "к обновлению: 2");
  EXPECT_EQ(leftOf("vanish"), "к обновлению: через 2000 передач");

  // The poll runs on and leaves them alone.
  const int polled = device.reads();
  ASSERT_TRUE(runUntil([&] { return device.reads() >= polled + 6; }));
  EXPECT_EQ(device.armedFaults().busyStatuses, 0);
  EXPECT_EQ(device.armedFaults().vanishIn, -1);

  const int readsOfWriteBits = device.readsOf(contract::kReadOptionState);
  const int transfers = device.sends() + device.reads();
  b1->click();
  EXPECT_EQ(device.readsOf(contract::kReadOptionState) - readsOfWriteBits, 3)
      << "two busy answers, then the answer";
  EXPECT_EQ(device.armedFaults().busyStatuses, 0);
  EXPECT_EQ(device.armedFaults().vanishIn + device.sends() + device.reads() - transfers, 2000);
  panel.refresh();
  EXPECT_EQ(leftOf("busy"), "");
  EXPECT_EQ(leftOf("vanish").rfind("через ", 0), 0u) << leftOf("vanish");
}

}  // namespace
// The faults kept for the update hang on the window's start of an update,
// not on its button: however B1Click is reached (the button, the keyboard,
// a direct call), they are armed before its first exchange, once, and the
// window's own handler still runs once for each start.
TEST(DemoPanel, FaultsForTheUpdateAreArmedHoweverTheUpdateStarts) {
  const struct {
    const char* how;
    std::function<void(test::DemoUnderTest&)> start;
  } starts[] = {
      {"the button",
       [](test::DemoUnderTest& s) {
         s.form().findChild<QPushButton*>(QStringLiteral("B1"))->click();
       }},
      {"B1Click itself", [](test::DemoUnderTest& s) { s.form().B1Click(); }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.how);
    test::FakeBox box;
    test::FakeWait wait;
    test::DemoUnderTest session(
        {.box = box, .wait = wait, .transferLatency = 0us, .pluggedAtStart = true});
    sim::SimDevice& device = session.device();
    auto* b1 = session.form().findChild<QPushButton*>(QStringLiteral("B1"));
    QElapsedTimer clock;
    clock.start();
    while (!b1->isEnabled() && clock.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(b1->isEnabled()) << "the poll did not find the device";

    DevicePanel& panel = session.panel();
    panel.findChild<QCheckBox*>(QStringLiteral("forUpdateCheck"))->setChecked(true);
    panel.findChild<QSpinBox*>(QStringLiteral("busySpin"))->setValue(2);
    panel.findChild<QPushButton*>(QStringLiteral("busyButton"))->click();
    int starting = 0;
    QObject::connect(&session.form(), &TMForm::updateStarting, [&] { ++starting; });

    const int readsOfWriteBits = device.readsOf(contract::kReadOptionState);
    start.start(session);
    EXPECT_EQ(starting, 1);
    EXPECT_EQ(device.readsOf(contract::kReadOptionState) - readsOfWriteBits, 3)
        << "two busy answers, then the answer: armed once, before the first exchange";
    EXPECT_EQ(device.armedFaults().busyStatuses, 0);
  }
}

}  // namespace zk::demo
