// The demo's device panel as a person reads it: Russian texts with the
// right plural forms, every armed fault with what is left of it, one
// control that disarms them all, and the program's last transfers in hex.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/demo/demo_session.h"
#include "app/demo/device_panel.h"
#include "app/demo/russian_plural.h"
#include "app/demo/transfer_log.h"
#include "device_contract.h"
#include "fakes.h"
#include "platform/sim/sim_bus.h"
#include "sim/sim_device.h"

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
  EXPECT_EQ(armed(),
            "Взведено:\n"
            "ещё 3 ответа «занят»\n"
            "ещё 1 неудачное чтение\n"
            "ещё 2 неудачные отправки\n"
            "ещё 5 записей с искажённым эхом\n"
            "ещё 21 блок с неверной суммой\n"
            "ещё 1 неудачная очистка\n"
            "входной отчёт через 40 передач\n"
            "исчезновение через 1000 передач");

  // Two failed sends, one failed read, then a read answered busy: the used
  // up faults leave the list, the others count down.
  EXPECT_FALSE(send());
  EXPECT_FALSE(send());
  EXPECT_FALSE(read());
  EXPECT_TRUE(read());
  EXPECT_EQ(armed(),
            "Взведено:\n"
            "ещё 2 ответа «занят»\n"
            "ещё 5 записей с искажённым эхом\n"
            "ещё 21 блок с неверной суммой\n"
            "ещё 1 неудачная очистка\n"
            "входной отчёт через 36 передач\n"
            "исчезновение через 996 передач");

  child<QPushButton>("disarmButton")->click();
  EXPECT_EQ(armed(), "Сбоев нет");
  const sim::SimDevice::ArmedFaults left = device().armedFaults();
  EXPECT_EQ(left.busyStatuses + left.failedSends + left.failedReads + left.corruptEchoes +
                left.wrongChecksums + left.failedErases,
            0);
  EXPECT_EQ(left.vanishIn, -1);
  EXPECT_EQ(left.inputReportIn, -1);
  EXPECT_TRUE(send());
  EXPECT_TRUE(read());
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
  DemoSession session({.box = box, .wait = wait, .transferLatency = 0us, .pluggedAtStart = true});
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

}  // namespace
}  // namespace zk::demo
