// Checks of an answer against fixed values: none passes on the answer the
// device's buffer held before the command, whether the device dropped the
// command or answers it late.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_contract.h"
#include "fakes.h"
#include "protocol/protocol.h"

namespace zk {
namespace {

using test::FakeBox;
using test::FakeLog;
using test::FakeWait;
using Frame = contract::Frame;

// A device with one answer buffer, as a small firmware keeps it: a send it
// executes echoes D0-D15 and lets `execute` fill the results; a dropped one
// leaves the buffer as it was. Every read hands the buffer out with status 0.
class BufferDevice final : public FeatureChannel {
 public:
  int FeatureReportByteLength() const override { return 25; }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    Frame frame{};
    std::copy(report.begin(), report.end(), frame.begin());
    sent.push_back(frame);
    if (failSends) return false;
    if (dropNext > 0) {
      --dropNext;
      return true;
    }
    std::copy_n(frame.begin() + contract::kD0, contract::kDataBytes,
                answer.begin() + contract::kE0);
    if (execute) execute(frame, answer);
    return true;
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    std::copy(answer.begin(), answer.end(), report.begin());
    report[contract::kStatusByte] = 0;
    return true;
  }

  std::vector<std::uint8_t> commandsSent() const {
    std::vector<std::uint8_t> codes;
    for (const Frame& f : sent) codes.push_back(f[contract::kCommandByte]);
    return codes;
  }

  Frame answer{};
  std::function<void(const Frame& sent, Frame& answer)> execute;
  int dropNext = 0;
  bool failSends = false;
  std::vector<Frame> sent;
};

// An EEPROM that answers reads (H4 bytes from H2/H3 into R1 on) and keeps
// writes; every other command answers R1 = R2 = 0xFF.
struct Eeprom {
  std::array<std::uint8_t, 256> bytes{};
  void operator()(const Frame& f, Frame& answer) {
    const std::size_t address = (std::size_t{f[contract::kH2]} << 8) | f[contract::kH3];
    switch (f[contract::kCommandByte]) {
      case contract::kReadEeprom:
        for (std::size_t i = 0; i < f[contract::kH4]; ++i)
          answer[contract::kR1 + i] = bytes[(address + i) & 0xFF];
        break;
      case contract::kWrite:
        for (std::size_t i = 0; i < f[contract::kH4]; ++i)
          bytes[(address + i) & 0xFF] = f[contract::kD0 + i];
        break;
      default:
        answer[contract::kR1] = 0xFF;
        answer[contract::kR1 + 1] = 0xFF;
        break;
    }
  }
};

struct Rig {
  BufferDevice device;
  FakeLog log;
  FakeBox box;
  FakeWait wait;
  Protocol protocol{device, log, box, wait};
  std::shared_ptr<Eeprom> eeprom = std::make_shared<Eeprom>();
  Rig() {
    device.execute = [e = eeprom](const Frame& f, Frame& a) { (*e)(f, a); };
  }
  void setAnswer(std::size_t byte, std::uint8_t value) {
    device.answer[byte] = value;
    protocol.InReport()[byte] = value;  // what the host read last
  }
};

const Expected kBothFF[] = {{contract::kR1, 0xFF}, {contract::kR1 + 1, 0xFF}};

// An erase-like command checked for R1 = R2 = 0xFF.
Answer confirmFF(Rig& rig) {
  H1(rig.protocol.OutReport()) = 0x0C;
  H2(rig.protocol.OutReport()) = 0x34;
  return rig.protocol.Confirm(contract::kErase, Echo::Ignore, kBothFF);
}

// A dropped command whose buffer still shows the expected values: without
// care it would pass. The buffer is changed first by a read of byte 254
// into the first expected place, so the dropped command's stale answer
// fails; it then goes out once more.
TEST(Confirm, TheAnswerBeforeCannotPassTheCheck) {
  struct Row {
    const char* name;
    int drops;  // of the erase, after the read of byte 254
    Answer answer;
    std::vector<std::uint8_t> commands;
  };
  const Row rows[] = {
      {"Executed", 0, Answer::Expected, {71, 25}},
      {"DroppedOnce", 1, Answer::Expected, {71, 25, 25}},
      {"DroppedTwice", 2, Answer::Other, {71, 25, 25}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.eeprom->bytes[254] = 0x88;
    rig.setAnswer(contract::kR1, 0xFF);
    rig.setAnswer(contract::kR1 + 1, 0xFF);
    bool readDone = false;
    rig.device.execute = [&, e = rig.eeprom](const Frame& f, Frame& a) {
      (*e)(f, a);
      if (f[contract::kCommandByte] == contract::kReadEeprom && !readDone) {
        readDone = true;
        rig.device.dropNext = row.drops;
      }
    };
    EXPECT_EQ(confirmFF(rig), row.answer);
    EXPECT_EQ(rig.device.commandsSent(), row.commands);
    // Byte 254 into R1; the erase goes out with its own header.
    const Frame& read = rig.device.sent.front();
    EXPECT_EQ(read[contract::kH1], 0x0A);
    EXPECT_EQ(read[contract::kH3], 254);
    EXPECT_EQ(read[contract::kH4], 1);
    EXPECT_EQ(rig.device.sent[1][contract::kH1], 0x0C);
    EXPECT_EQ(rig.device.sent[1][contract::kH2], 0x34);
  }
}

// The read goes to the place of the first expected byte: for R4, four
// bytes from 251. If the device does not execute it either, the buffer still
// shows the values, and the command is not sent at all.
TEST(Confirm, ReadsByte254IntoTheFirstExpectedPlaceOrSendsNothing) {
  const Expected r4[] = {{contract::kR1 + 3, 0xE0}};
  Rig rig;
  rig.eeprom->bytes[254] = 0x88;
  rig.setAnswer(contract::kR1 + 3, 0xE0);
  rig.device.execute = [e = rig.eeprom](const Frame& f, Frame& a) {
    (*e)(f, a);
    if (f[contract::kCommandByte] == contract::kReadOptionState) a[contract::kR1 + 3] = 0xE0;
  };
  EXPECT_EQ(rig.protocol.Confirm(contract::kReadOptionState, Echo::Ignore, r4), Answer::Expected);
  ASSERT_EQ(rig.device.commandsSent(), (std::vector<std::uint8_t>{71, 19}));
  EXPECT_EQ(rig.device.sent[0][contract::kH3], 251);
  EXPECT_EQ(rig.device.sent[0][contract::kH4], 4);

  Rig dropping;
  dropping.setAnswer(contract::kR1, 0xFF);
  dropping.setAnswer(contract::kR1 + 1, 0xFF);
  dropping.device.dropNext = 1;
  EXPECT_EQ(confirmFF(dropping), Answer::None);
  EXPECT_EQ(dropping.device.commandsSent(), (std::vector<std::uint8_t>{71}));
}

// A fresh answer with other values is the device's word: no resend. An
// answer to a command that never went out is no answer.
TEST(Confirm, AFreshOtherAnswerIsFinalAndAnUnsentCommandHasNone) {
  Rig rig;
  rig.device.execute = [](const Frame&, Frame& a) { a[contract::kR1] = 0x00; };
  rig.setAnswer(contract::kR1, 0x88);
  EXPECT_EQ(confirmFF(rig), Answer::Other);
  EXPECT_EQ(rig.device.commandsSent(), (std::vector<std::uint8_t>{25}));

  Rig unsent;
  unsent.device.failSends = true;
  unsent.device.execute = [](const Frame&, Frame& a) {
    a[contract::kR1] = a[contract::kR1 + 1] = 0xFF;
  };
  EXPECT_EQ(confirmFF(unsent), Answer::None);
  EXPECT_EQ(unsent.log.lines, (std::vector<std::string>{"Ошибка протокола 25"}));
}

// A verified write's unused data bytes differ from the echo the buffer
// holds and from an emptied buffer, so a dropped write fails its echo and
// is resent; its data bytes go out as set.
TEST(Confirm, AWritesUnusedDataBytesDifferFromTheEchoBefore) {
  struct Row {
    const char* name;
    std::uint8_t echoed;  // every echo byte of the answer before
    std::uint8_t unused;  // what D1-D15 go out as
  };
  for (const Row& row : {Row{"Empty", 0x00, 0x5A}, Row{"AsTheFirstChoice", 0x5A, 0xA5},
                         Row{"AsTheOther", 0xA5, 0x5A}, Row{"Erased", 0xFF, 0x5A}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    for (std::size_t i = 0; i < contract::kDataBytes; ++i) {
      rig.setAnswer(contract::kE0 + i, row.echoed);
      rig.protocol.OutReport()[contract::kD0 + i] = row.echoed;
    }
    rig.device.dropNext = 1;
    EXPECT_EQ(rig.protocol.EepromWriteByte(254, row.echoed == 0 ? 1 : row.echoed),
              Written::Confirmed);
    ASSERT_EQ(rig.device.sent.size(), 2u);  // the dropped one, then its resend
    for (const Frame& f : rig.device.sent) {
      for (std::size_t i = 1; i < contract::kDataBytes; ++i)
        EXPECT_EQ(f[contract::kD0 + i], row.unused) << "D" << i;
    }
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"Сбой записи", "Повтор записи"}));
  }
}

// ---- The read-back

// Read where the buffer does not show the value already: R1 if it can,
// else R2 with the byte before, and so on.
TEST(EepromReadBack, ReadsTheByteWhereTheBufferShowsAnotherValue) {
  struct Row {
    const char* name;
    int alreadyShown;  // R1..Rn of the buffer hold the value
    std::uint8_t address;
    std::uint8_t count;
  };
  for (const Row& row :
       {Row{"Nowhere", 0, 254, 1}, Row{"InR1", 1, 253, 2}, Row{"InR1ToR4", 4, 250, 5}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.eeprom->bytes[254] = 1;
    for (int n = 0; n < row.alreadyShown; ++n) rig.setAnswer(contract::kR1 + n, 1);
    rig.device.dropNext = 1;  // the first read's stale answer must not pass
    EXPECT_EQ(rig.protocol.EepromReadBack(254, 1), Answer::Expected);
    ASSERT_EQ(rig.device.sent.size(), 2u);
    for (const Frame& f : rig.device.sent) {
      EXPECT_EQ(f[contract::kCommandByte], 71);
      EXPECT_EQ(f[contract::kH3], row.address);
      EXPECT_EQ(f[contract::kH4], row.count);
    }
    EXPECT_TRUE(rig.log.lines.empty());
  }
}

// Another value is a write that did not take; a buffer that shows the value
// in all twelve places cannot be read back at all.
TEST(EepromReadBack, TellsAWriteThatDidNotTake) {
  Rig rig;
  rig.eeprom->bytes[254] = 1;
  EXPECT_EQ(rig.protocol.EepromReadBack(254, 0x88), Answer::Other);
  EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"Сбой записи"}));

  Rig full;
  for (std::size_t n = 0; n < 12; ++n) full.setAnswer(contract::kR1 + n, 0x88);
  EXPECT_EQ(full.protocol.EepromReadBack(254, 0x88), Answer::None);
  EXPECT_TRUE(full.device.sent.empty());
  EXPECT_EQ(full.log.lines, (std::vector<std::string>{"Сбой записи"}));
}

}  // namespace
}  // namespace zk
