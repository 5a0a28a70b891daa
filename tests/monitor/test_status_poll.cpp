// One poll tick against the simulated device: the commands it sends, the
// bytes they carry and what the window shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_contract.h"
#include "monitor_fixture.h"

namespace zk::test {
namespace {

using Lines = std::vector<std::string>;

class PollTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    hid = &plugIn();
    dev().clearRecording();
    window.LB.clear();
  }
  sim::SimDevice& dev() { return hid->device(); }

  // The command codes of the sends that reached the device, in order.
  std::vector<int> commandsSent() const {
    std::vector<int> codes;
    for (const sim::Transfer& t : hid->device().transfers())
      if (t.kind == sim::TransferKind::Send && t.ok) codes.push_back(t.command);
    return codes;
  }

  sim::SimHidDevice* hid = nullptr;
};

constexpr int kReadEeprom = contract::kReadEeprom;
constexpr int kBattery = contract::kReadBattery;
constexpr int kWriteNumber = contract::kWriteNumber;
constexpr int kSerial = contract::kReadSerial;
constexpr int kVersion = contract::kReadVersion;

// The default device: firmware state 1, raw battery 3662, version F1.26.
TEST_F(PollTest, FirstTickReadsEverythingAndArmsTheButton) {
  window.Label1 = "old";
  window.setTimerEnabled(TimerId::Timer2, true);
  window.setTimerEnabled(TimerId::Timer3, true);  // never so in use; the tick switches them off
  dev().serial = {0x12, 0xAB, 0x0F, 0xF0, 0x00, 0xFF, 0x9C, 0x3E, 0x45, 0x67, 0x80, 0x01};

  poll.Timer1Timer();

  EXPECT_EQ(commandsSent(), (std::vector<int>{kReadEeprom, kBattery, kWriteNumber, kSerial,
                                              kVersion, kReadEeprom}));
  EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
  EXPECT_EQ(window.L3, "4000мВ");  // 3662 * 1.0924 = 4000.3688
  EXPECT_EQ(window.E1, "21BAF00F00FFC9E354760810");
  EXPECT_TRUE(window.B1);
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer2));
  EXPECT_FALSE(window.timerEnabled(TimerId::Timer3));
  EXPECT_TRUE(state.PolledSinceAttach);
  EXPECT_TRUE(state.SerialShown);
  EXPECT_TRUE(window.LB.empty());

  // Later ticks of the attachment leave the serial number alone.
  dev().clearRecording();
  window.E1 = "kept";
  poll.Timer1Timer();
  EXPECT_EQ(commandsSent(),
            (std::vector<int>{kReadEeprom, kBattery, kWriteNumber, kVersion, kReadEeprom}));
  EXPECT_EQ(window.E1, "kept");
}

TEST_F(PollTest, CommandsCarryTheirHeadersAndWhateverEarlierCommandsLeft) {
  poll.Timer1Timer();
  auto header = [&](std::uint8_t command, std::size_t nth = 0) {
    const std::vector<std::uint8_t> b = dev().sentOf(command).at(nth).bytes;
    return std::vector<int>{b[contract::kH1], b[contract::kH2], b[contract::kH3], b[contract::kH4]};
  };
  EXPECT_EQ(header(contract::kReadEeprom, 0), (std::vector<int>{0x0A, 0x00, 0xFE, 0x01}));
  // Battery: nothing set, the EEPROM read's header goes out again.
  EXPECT_EQ(header(contract::kReadBattery), (std::vector<int>{0x0A, 0x00, 0xFE, 0x01}));
  EXPECT_EQ(header(contract::kWriteNumber), (std::vector<int>{0x82, 0x00, 0xFE, 0x01}));
  // The serial read right after the write number carries its H1 = 0x82.
  EXPECT_EQ(header(contract::kReadSerial), (std::vector<int>{0x82, 0x00, 0xFE, 0x01}));
  EXPECT_EQ(header(contract::kReadVersion), (std::vector<int>{0xFF, 0xFF, 0xFF, 0x01}));
  EXPECT_EQ(header(contract::kReadEeprom, 1), (std::vector<int>{0x0A, 0x00, 0xFC, 0x02}));
}

TEST_F(PollTest, WithoutDeviceAsksForItAndTouchesNothingElse) {
  tracker.FormClose();
  window.B1 = true;
  window.L3 = "4000мВ";
  state.PolledSinceAttach = false;
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kConnectPrompt);
  EXPECT_FALSE(window.B1);
  EXPECT_EQ(window.L3, "4000мВ");
  EXPECT_TRUE(state.PolledSinceAttach);
  EXPECT_TRUE(dev().transfers().empty());
}

// Ending the tick after the serial read (status 1) keeps the battery
// warning in view; on a full tick the version line replaces it.
TEST_F(PollTest, BatteryBoundary) {
  struct Row {
    std::uint16_t raw;
    const char* l3;
    bool warning;
  };
  const Row rows[] = {
      {3296, "3600мВ", false}, {3295, "3599мВ", true}, {0, "0мВ", true}, {65535, "71590мВ", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    dev().battery = row.raw;
    state.SerialShown = false;
    dev().scriptStatusFor(contract::kReadSerial, {1});
    poll.Timer1Timer();
    EXPECT_EQ(window.L3, row.l3);
    EXPECT_EQ(window.Label1, row.warning ? "Зарядите батарею" : "");

    poll.Timer1Timer();  // serial already shown: the tick runs to its end
    EXPECT_EQ(window.L3, row.l3);
    EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
  }
}

// A serial answer with status 1, or with the command code (rewritten to 1),
// ends the tick and the button stays off for the attachment.
TEST_F(PollTest, SerialAnswerWithStatusOneNeverArmsTheButton) {
  for (const int status : {1, sim::kStatusCommandCode}) {
    SCOPED_TRACE(status);
    state.SerialShown = false;
    window.E1 = "";
    window.B1 = false;
    dev().clearRecording();
    dev().scriptStatusFor(contract::kReadSerial, {status});
    poll.Timer1Timer();
    EXPECT_EQ(window.E1, "");
    EXPECT_FALSE(window.B1);
    EXPECT_EQ(dev().sendsOf(contract::kReadVersion), 0);
    EXPECT_EQ(dev().sendsOf(contract::kReadEeprom), 1);  // no closing read

    poll.Timer1Timer();
    EXPECT_EQ(dev().sendsOf(contract::kReadSerial), 1);
    EXPECT_FALSE(window.B1);
    EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
  }
  // A later notification clears SerialShown and the serial is read anew.
  tracker.HIDDeviceChange();
  poll.Timer1Timer();
  EXPECT_TRUE(window.B1);
  EXPECT_EQ(window.E1.size(), 24u);
}

TEST_F(PollTest, FailedSerialReadShowsZerosAndIsNotRetried) {
  window.E1 = "";
  dev().scriptStatusFor(contract::kReadSerial, {5, 5, 5});  // busy until the exchange gives up
  poll.Timer1Timer();
  EXPECT_EQ(window.E1, "0000");
  EXPECT_FALSE(window.B1);
  EXPECT_EQ(window.LB, Lines{"команда 9"});
  // The tick goes on to the version.
  EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
  EXPECT_EQ(dev().sendsOf(contract::kReadEeprom), 2);

  poll.Timer1Timer();
  EXPECT_EQ(dev().sendsOf(contract::kReadSerial), 1);
  EXPECT_EQ(window.E1, "0000");
  EXPECT_FALSE(window.B1);
}

TEST_F(PollTest, VersionLine) {
  struct Row {
    const char* version;
    std::uint8_t firmwareState;
    const char* label;
  };
  const Row rows[] = {
      {"F1.26", 1, "Текущая версия прошивки F1.26"},
      {"F1.26", 0x88, "Перезагрузите прошивку F1.26"},  // an update that did not finish
      {"F1.26", 0xFF, "Перезагрузите прошивку F1.26"},
      {"F .12", 1, "Текущая версия прошивки F .12"},  // blank, 1, 2
      {"Fx.1F", 1, "Текущая версия прошивки Fx.1F"},  // x, 1, F
      {"F1.2A", 1, "Перезагрузите прошивку"},         // 1, 2, A
      {"F1.2 ", 1, "Перезагрузите прошивку"},         // 1, 2, blank
      {"F1.2 ", 0x88, "Перезагрузите прошивку"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " state " + std::to_string(row.firmwareState));
    dev().setVersion(row.version);
    dev().eeprom[sim::kFirmwareStateAddress] = row.firmwareState;
    dev().clearRecording();
    poll.Timer1Timer();
    EXPECT_EQ(window.Label1, row.label);
    // A version that fails the check skips the closing EEPROM read.
    const bool passed = std::string(row.label) != "Перезагрузите прошивку";
    EXPECT_EQ(dev().sendsOf(contract::kReadEeprom), passed ? 2 : 1);
  }
}

TEST_F(PollTest, VersionBytesAboveAsciiAreShownAsTheirCharacters) {
  dev().version = {'F', '1', 0xB7, '2', '6'};
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, "Текущая версия прошивки F1\u00B726");
}

TEST_F(PollTest, FailedFirmwareStateReadEndsTheTick) {
  window.Label1 = "old";
  window.L3 = "4000мВ";
  dev().scriptStatusFor(contract::kReadEeprom, {5, 5, 5});
  poll.Timer1Timer();
  EXPECT_EQ(commandsSent(), std::vector<int>{kReadEeprom});
  EXPECT_EQ(window.Label1, "");
  EXPECT_EQ(window.L3, "4000мВ");
  EXPECT_FALSE(state.SerialShown);
  EXPECT_TRUE(state.PolledSinceAttach);
}

// The answers of battery, write number and version are not examined: a
// failed exchange does not end the tick.
TEST_F(PollTest, FailedExchangesAfterTheStateReadDoNotEndTheTick) {
  for (const std::uint8_t command :
       {contract::kReadBattery, contract::kWriteNumber, contract::kReadVersion})
    dev().scriptStatusFor(command, {5, 5, 5});
  poll.Timer1Timer();
  EXPECT_EQ(commandsSent(), (std::vector<int>{kReadEeprom, kBattery, kWriteNumber, kSerial,
                                              kVersion, kReadEeprom}));
  EXPECT_EQ(window.LB, (Lines{"команда 45", "команда 20", "команда 75"}));
  EXPECT_EQ(window.L3, "4000мВ");
  EXPECT_TRUE(window.B1);
  EXPECT_EQ(window.Label1, "Текущая версия прошивки F1.26");
}

// A tick whose firmware-state read never reaches the device has no
// answer: the read before it left R1 = 1 in the device's answer, and the
// window must not call an incomplete firmware current.
TEST_F(PollTest, AFirmwareStateReadThatNeverWentOutIsNoAnswer) {
  dev().eeprom[contract::kFirmwareStateAddress] = contract::kFirmwareIncomplete;
  dev().eeprom[252] = 1;  // the closing read's answer: R1 = 1
  poll.Timer1Timer();
  ASSERT_EQ(window.Label1, kReloadLine);

  // Its first attempt never goes out; the second reads 0x88.
  dev().failNextSends(2);
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, kReloadLine);

  // No attempt goes out: the tick ends there.
  window.LB.clear();
  dev().failNextSends(8);
  poll.Timer1Timer();
  EXPECT_EQ(window.Label1, "");
  EXPECT_EQ(window.LB, (Lines{"Ошибка протокола 71"}));
}

// The firmware state counts only in an answer the answer before could not
// have given: it is read where the buffer does not show 1 already (after
// the closing read of bytes 252 and 253, R1 is byte 252). A device that
// drops that read, or hands its answer out a command late, hands out the
// answer before, and the window must not call an incomplete firmware
// current on it; a device that answers is read as before.
TEST_F(PollTest, TheFirmwareStateCountsOnlyInAnAnswerTheAnswerBeforeCouldNotGive) {
  enum class Fault { None, Dropped, Late };
  struct Row {
    const char* name;
    std::vector<int> ones;  // EEPROM bytes that hold 1 for the closing read to show
    std::uint8_t state;     // byte 254
    Fault fault;
    std::vector<int> header;  // of the state read on the second tick
    std::string label;
  };
  const Row rows[] = {
      {"answered, R1 shows 1", {252}, 1, Fault::None, {0x0A, 0x00, 0xFD, 0x02}, kVersionLine},
      {"answered, R1 shows 1, incomplete",
       {252},
       0x88,
       Fault::None,
       {0x0A, 0x00, 0xFD, 0x02},
       kReloadLine},
      {"dropped, R1 shows 1", {252}, 0x88, Fault::Dropped, {0x0A, 0x00, 0xFD, 0x02}, kReloadLine},
      {"late, R1 shows 1", {252}, 0x88, Fault::Late, {0x0A, 0x00, 0xFD, 0x02}, kReloadLine},
      {"dropped, R1 and R2 show 1",
       {252, 253},
       0x88,
       Fault::Dropped,
       {0x0A, 0x00, 0xFC, 0x03},
       kReloadLine},
      {"answered, R1 and R2 show 1",
       {252, 253},
       1,
       Fault::None,
       {0x0A, 0x00, 0xFC, 0x03},
       kVersionLine},
      {"dropped, R1 shows no 1", {}, 0x88, Fault::Dropped, {0x0A, 0x00, 0xFE, 0x01}, kReloadLine},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tracker.FormClose();
    hid = &plugIn();
    for (const int address : row.ones) dev().eeprom[static_cast<std::size_t>(address)] = 1;
    dev().eeprom[contract::kFirmwareStateAddress] = row.state;
    poll.Timer1Timer();  // ends with the closing read of bytes 252 and 253
    dev().clearRecording();
    if (row.fault == Fault::Dropped) dev().dropNextCommand(contract::kReadEeprom);
    if (row.fault == Fault::Late) dev().answerNextLate(contract::kReadEeprom);
    poll.Timer1Timer();
    const std::vector<std::uint8_t> b = dev().sentOf(contract::kReadEeprom).at(0).bytes;
    EXPECT_EQ(
        (std::vector<int>{b[contract::kH1], b[contract::kH2], b[contract::kH3], b[contract::kH4]}),
        row.header);
    EXPECT_EQ(window.Label1, row.label);
  }
}

// The label's warning is overwritten in the same tick: the log says it,
// once an attachment, for a reading the device gave.
TEST_F(PollTest, ALowBatteryIsLoggedOnceAnAttachment) {
  dev().battery = 3295;  // 3599 mV
  poll.Timer1Timer();
  EXPECT_EQ(window.LB, (Lines{kLowBatteryLine}));
  EXPECT_EQ(window.Label1, kVersionLine);
  EXPECT_TRUE(state.BatteryLow);
  poll.Timer1Timer();
  dev().battery = 3296;  // 3600 mV
  poll.Timer1Timer();
  EXPECT_FALSE(state.BatteryLow);
  dev().battery = 3295;
  poll.Timer1Timer();
  EXPECT_EQ(window.LB, (Lines{kLowBatteryLine}));
  EXPECT_TRUE(state.BatteryLow);

  // A battery read that does not answer tells nothing.
  tracker.HIDArrival(*hid);
  dev().scriptStatusFor(contract::kReadBattery, {5, 5, 5});
  poll.Timer1Timer();
  EXPECT_FALSE(state.BatteryLow);
  EXPECT_EQ(window.LB, (Lines{kLowBatteryLine, "команда 45"}));

  // A new attachment warns again.
  poll.Timer1Timer();
  EXPECT_EQ(window.LB, (Lines{kLowBatteryLine, "команда 45", kLowBatteryLine}));
}

// A channel that raises a failure at one chosen transfer.
class RaisingChannel final : public FeatureChannel {
 public:
  RaisingChannel(FeatureChannel& inner, int raiseAt) : inner_(inner), raiseAt_(raiseAt) {}
  int FeatureReportByteLength() const override { return inner_.FeatureReportByteLength(); }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    tick();
    return inner_.SetFeature(report);
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    tick();
    return inner_.GetFeature(report);
  }

 private:
  void tick() {
    if (count_++ == raiseAt_) throw DeviceFailure("device gone");
  }
  FeatureChannel& inner_;
  int raiseAt_;
  int count_ = 0;
};

TEST_F(PollTest, RaisedFailureEndsTheTickSilently) {
  // Transfers of a first tick: 0-1 state, 2-3 battery, 4-5 write number,
  // 6-7 serial, 8-9 version, 10-11 closing read.
  struct Row {
    int raiseAt;
    const char* stage;
    const char* l3;
    bool serialShown;
    bool serialRead;
    const char* label1;
  };
  const char* const kVersionLine = "Текущая версия прошивки F1.26";
  const Row rows[] = {{2, "battery", "", false, false, ""},
                      {5, "write number", "4000мВ", false, false, ""},
                      {7, "serial", "4000мВ", true, false, ""},
                      {8, "version", "4000мВ", true, true, ""},
                      // Only the closing read's own guard stands after the version line.
                      {11, "closing read", "4000мВ", true, true, kVersionLine}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    FakeWindow w;
    DeviceState s;
    s.CurrentDevice = hid;
    RaisingChannel raising(channel, row.raiseAt);
    Protocol p(raising, w, box, wait);
    StatusPoll tickOnce(s, p, w);
    tickOnce.Timer1Timer();
    EXPECT_TRUE(w.LB.empty());
    EXPECT_EQ(w.L3, row.l3);
    EXPECT_EQ(s.SerialShown, row.serialShown);
    EXPECT_EQ(w.B1, row.serialRead);
    EXPECT_EQ(w.E1.empty(), !row.serialRead);
    EXPECT_EQ(w.Label1, row.label1);
  }
}

}  // namespace
}  // namespace zk::test
