// The command exchange against a channel whose answers are scripted read by
// read, so every send, read, wait, log line and box can be counted.
#include <gtest/gtest.h>

#include <deque>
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

// Being negative, it can't equal any value a status byte can hold, so a scripted status and "leave
// the byte alone" never collide.
constexpr int kUntouched = -1;  // the device leaves byte 24 as the host preset it

// One scripted reply to one read. In this namespace the name hides the Answer that Confirm returns
// in test_confirm.cpp; here it says what the device sends, not how a check ended.
struct Answer {
  bool ok = true;
  int status = 0;
  bool echo = true;  // bytes 5..20 equal what was sent
  // With echo false: the only echoed data byte that differs (0 is byte 5,
  // 15 byte 20); -1 for all sixteen.
  int wrongEchoByte = -1;
};

// Builds a read that succeeds with a correct echo. The status may still say busy: ok(5) is a good
// transfer of an unfinished command.
Answer ok(int status = 0) { return {true, status, true}; }
Answer badEcho(int status = 0) { return {true, status, false}; }
// Status 0 keeps the echo the only thing wrong, so a resend can come only from the comparison.
Answer badEchoAt(int dataByte) { return {true, 0, false, dataByte}; }
// Only the false counts here: GetFeature returns before it looks at the status or the echo.
Answer failed() { return {false, 0, true}; }

// A channel that plays a script; once the script runs out it answers
// status 0 with a correct echo.
class ScriptedChannel final : public FeatureChannel {
 public:
  // Counts its calls through a mutable member because the interface makes it const. The table uses
  // the count to prove that Protocol doesn't keep a length from an earlier transfer.
  int FeatureReportByteLength() const override {
    ++lengthQueries;
    return length;
  }
  bool SetFeature(std::span<const std::uint8_t> report) override {
    // Thrown before anything is recorded, so a raised transfer appears in neither sent nor
    // readLengths.
    if (throwOnTransfer) throw DeviceFailure("gone");
    // Recorded even when the scripted result is false, so sent counts attempts to send, not frames
    // the device took.
    sent.emplace_back(report.begin(), report.end());
    bool result = true;
    // An empty script means success, so a test lists results only up to the last failure it needs.
    if (!sendResults.empty()) {
      result = sendResults.front();
      sendResults.pop_front();
    }
    return result;
  }
  bool GetFeature(std::span<std::uint8_t> report) override {
    if (throwOnTransfer) throw DeviceFailure("gone");
    readLengths.push_back(report.size());
    // Taken before the answer overwrites the byte: this is the only place where the value Protocol
    // puts there ahead of a read can be seen.
    statusBeforeRead.push_back(report[contract::kStatusByte]);
    Answer a;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    // Leaves the buffer as the host prepared it. The read is already counted, so failed reads are
    // part of the expected number of reads.
    if (!a.ok) return false;
    // Needs an earlier SetFeature, or sent is empty and back() is undefined. A failed send counts
    // as well: its frame is echoed correctly, so in the rows where nothing went out, a matching
    // echo and status 0 must still not be accepted.
    const std::vector<std::uint8_t>& last = sent.back();
    for (std::size_t i = 0; i < contract::kDataBytes; ++i) {
      const std::uint8_t b = last[contract::kD0 + i];
      // With echo true no byte is wrong, whatever wrongEchoByte says. With echo false, -1 spoils
      // all sixteen bytes and an index spoils that one alone.
      const bool wrong = !a.echo && (a.wrongEchoByte < 0 || a.wrongEchoByte == static_cast<int>(i));
      // XOR with a nonzero constant changes every possible byte, so a wrong echo can't match by
      // chance: 0x88 comes back as 0xD2, 0x00 as 0x5A.
      report[contract::kE0 + i] = wrong ? static_cast<std::uint8_t>(b ^ 0x5A) : b;
    }
    report[contract::kR1] = 0x11;
    // When skipped, the byte keeps what the host wrote before the read, and Protocol has to judge
    // its own preset.
    if (a.status != kUntouched) report[contract::kStatusByte] = static_cast<std::uint8_t>(a.status);
    return true;
  }

  int length = 25;
  bool throwOnTransfer = false;
  // Results of SetFeature, used front to back, one for each call; a resend takes the next one.
  std::deque<bool> sendResults;
  std::deque<Answer> answers;
  std::vector<std::vector<std::uint8_t>> sent;
  // The size of the buffer passed to each read; its element count is also the number of reads.
  std::vector<std::size_t> readLengths;
  std::vector<std::uint8_t> statusBeforeRead;
  mutable int lengthQueries = 0;
};

// The protocol works on the four fakes beside it, so it's declared last: members are built in
// declaration order and destroyed in reverse, and the fakes outlive it.
struct Rig {
  ScriptedChannel channel;
  FakeLog log;
  FakeBox box;
  FakeWait wait;
  Protocol protocol{channel, log, box, wait};
};

// The two lines logged for a failed verification, n times. Count failed verifications, not
// resends: after the fourth bad echo both lines are logged although no fifth send follows.
std::vector<std::string> pairs(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    lines.push_back("Сбой записи");
    lines.push_back("Повтор записи");
  }
  return lines;
}

// Lets a table row write its expected log as retry pairs followed by a closing line. The left side
// is taken by value, so appending changes only the copy.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the table; a field left out is the ordinary case (no verify,
// every send and read succeeding, nothing waited, logged or shown).
struct ExchangeCase {
  // Becomes the gtest parameter name, so it must be unique in the table and consist of letters,
  // digits and underscores. Designated initializers must also follow the declaration order of
  // these fields.
  const char* name;
  std::uint8_t command;
  Echo echo = Echo::Ignore;
  std::deque<bool> sendResults = {};
  std::deque<Answer> answers = {};
  // expected
  std::size_t sends = 1;
  // Failed and busy reads count too. Three failed reads in a row end the exchange without a
  // resend, which gives 3 reads for 1 send.
  std::size_t reads = 1;
  // One 10 follows each busy answer, an answer with the command's own code, a first failed send,
  // and a failed read that is read again. So failed, failed, ok(0) costs two waits, and a third
  // failed read adds none. The second failed send of an attempt isn't waited for either: eight
  // failed sends cost four waits.
  std::vector<int> waits = {};
  // One failed read is silent; the second in a row logs its line even if the third succeeds. An
  // exchange that ends busy closes with "команда" and the code. One with no answer, or an
  // unverified command that never went out, closes with "Ошибка протокола" and the code.
  std::vector<std::string> log = {};
  // A box appears only when a failed verification uses up the last attempt. Three bad echoes
  // followed by a busy answer end with the command line in the log and no box.
  std::size_t boxes = 0;
  bool result = true;
};

// gtest finds this overload by argument-dependent lookup and prints a failing row by its name
// rather than as raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeTable : public ::testing::TestWithParam<ExchangeCase> {};

// Runs one exchange on a fresh rig and compares everything it left behind. The counts matter as
// much as the result: a surplus read or wait would otherwise pass, because the channel keeps
// answering with success after its script ends.
TEST_P(ExchangeTable, SendsReadsWaitsAndReports) {
  const ExchangeCase& c = GetParam();
  Rig rig;
  rig.channel.sendResults = c.sendResults;
  rig.channel.answers = c.answers;

  const bool result = rig.protocol.Exchange(c.command, c.echo);

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(rig.channel.sent.size(), c.sends);
  EXPECT_EQ(rig.channel.readLengths.size(), c.reads);
  EXPECT_EQ(rig.wait.waits, c.waits);
  EXPECT_EQ(rig.log.lines, c.log);
  // An assertion that stops the test, so the loop below checks boxes only when their number is
  // right.
  ASSERT_EQ(rig.box.shown.size(), c.boxes);
  for (const auto& box : rig.box.shown) {
    EXPECT_EQ(box.text, "Ошибка записи");
    EXPECT_EQ(box.title, "");
    EXPECT_EQ(box.icon, BoxIcon::None);
  }
  // The length is asked anew before every single transfer.
  EXPECT_EQ(rig.channel.lengthQueries, static_cast<int>(c.sends + c.reads));
  // Resends are included: each must carry the same command and report ID as the first send.
  for (const auto& report : rig.channel.sent) {
    EXPECT_EQ(report[contract::kReportIdByte], 0);
    EXPECT_EQ(report[contract::kCommandByte], c.command);
  }
}

const std::vector<int> k10{10};
const std::vector<int> k10x2{10, 10};
const std::vector<int> k10x3{10, 10, 10};
// After these eight the channel accepts sends again, so a ninth would go out and turn the expected
// failure into a success. The rows that use it thereby also check the limit on attempts.
const std::deque<bool> kNoSendGoesOut(8, false);  // four attempts, each send and resend failing

using contract::kReadBattery;
using contract::kReadEeprom;
using contract::kWrite;
using contract::kWriteBlock;

// `n` busy answers, then `last`.
std::deque<Answer> busyThen(int n, Answer last) {
  // Status 5 is neither 0, 1 nor the code of a command in the table (25, 45, 63, 68, 71), so it
  // reads as busy.
  std::deque<Answer> answers(static_cast<std::size_t>(n), ok(5));
  answers.push_back(last);
  return answers;
}
// Each wait is 10 ms, so 499 of them make 4990 ms, just under the erase's 5 s, and 19 make 190 ms,
// just under a write's 200 ms. The wait that reaches the limit ends the exchange with no further
// read: 500 busy answers give 500 reads and 500 waits, and the ok(0) behind them is never fetched.
std::vector<int> waits10(int n) { return std::vector<int>(static_cast<std::size_t>(n), 10); }

// Busy answers and failed echoes draw on one count of attempts. Four bad echoes use it up, and so
// do one busy answer and three bad echoes: 4 reads, but only 3 sends, since a busy answer is read
// again without a resend. Three busy answers end the exchange. The command's own code finishes it
// as the first or second answer; after two busy answers or two bad echoes it comes too late and
// the exchange fails.
INSTANTIATE_TEST_SUITE_P(
    Exchange, ExchangeTable,
    ::testing::Values(
        ExchangeCase{.name = "Status0CostsNoWait", .command = kReadBattery, .answers = {ok(0)}},
        ExchangeCase{.name = "Status0WithMatchingEcho",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = {ok(0)}},
        ExchangeCase{.name = "Status1IsDone", .command = kReadBattery, .answers = {ok(1)}},
        ExchangeCase{.name = "CommandCodeCostsOneWait",
                     .command = kReadBattery,
                     .answers = {ok(45)},
                     .waits = k10},
        ExchangeCase{.name = "BusyForeverEndsAfterThreeReads",
                     .command = kReadBattery,
                     .answers = {ok(5), ok(5), ok(5), ok(5)},
                     .reads = 3,
                     .waits = k10x3,
                     .log = {"команда 45"},
                     .result = false},
        ExchangeCase{.name = "BusyBusyThenCommandCode",
                     .command = kReadBattery,
                     .answers = {ok(5), ok(5), ok(45)},
                     .reads = 3,
                     .waits = k10x3,
                     .log = {"команда 45"},
                     .result = false},
        ExchangeCase{.name = "BusyThenCommandCodeFinishes",
                     .command = kReadBattery,
                     .answers = {ok(5), ok(45)},
                     .reads = 2,
                     .waits = k10x2},
        ExchangeCase{.name = "BusyThenDone",
                     .command = kReadEeprom,
                     .answers = {ok(7), ok(0)},
                     .reads = 2,
                     .waits = k10},
        ExchangeCase{.name = "EchoNeverMatchesFourSends",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = {badEcho(), badEcho(), badEcho(), badEcho()},
                     .sends = 4,
                     .reads = 4,
                     .log = pairs(4),
                     .boxes = 1,
                     .result = false},
        ExchangeCase{.name = "OneBusyThenEchoNeverMatchesThreeSends",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = {ok(5), badEcho(), badEcho(), badEcho()},
                     .sends = 3,
                     .reads = 4,
                     .waits = k10,
                     .log = pairs(3),
                     .boxes = 1,
                     .result = false},
        // (A block: an EEPROM write would be given time while busy.)
        ExchangeCase{.name = "ThreeBadEchoesThenBusyEndsWithCommandLine",
                     .command = kWriteBlock,
                     .echo = Echo::Check,
                     .answers = {badEcho(), badEcho(), badEcho(), ok(5)},
                     .sends = 4,
                     .reads = 4,
                     .waits = k10,
                     .log = pairs(3) + std::vector<std::string>{"команда 68"},
                     .result = false},
        ExchangeCase{.name = "TwoBadEchoesThenFirstEchoAnswerEnds",
                     .command = kWriteBlock,
                     .echo = Echo::Check,
                     .answers = {badEcho(), badEcho(), ok(68)},
                     .sends = 3,
                     .reads = 3,
                     .waits = k10,
                     .log = pairs(2) + std::vector<std::string>{"команда 68"},
                     .result = false},
        ExchangeCase{.name = "OneBadEchoThenGood",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = {badEcho(), ok(0)},
                     .sends = 2,
                     .reads = 2,
                     .log = pairs(1)},
        ExchangeCase{.name = "NoReadAnswersIsAProtocolError",
                     .command = kReadEeprom,
                     .answers = {failed(), failed(), failed()},
                     .reads = 3,
                     .waits = k10x2,
                     .log = {"Сбой чтения", "Ошибка протокола 71"},
                     .result = false},
        ExchangeCase{.name = "ThirdReadSucceeds",
                     .command = kReadEeprom,
                     .answers = {failed(), failed(), ok(0)},
                     .reads = 3,
                     .waits = k10x2,
                     .log = {"Сбой чтения"}},
        ExchangeCase{.name = "SecondReadSucceedsQuietly",
                     .command = kReadEeprom,
                     .answers = {failed(), ok(0)},
                     .reads = 2,
                     .waits = k10},
        ExchangeCase{.name = "FailedSendIsResentOnce",
                     .command = kReadBattery,
                     .sendResults = {false},
                     .answers = {ok(0)},
                     .sends = 2,
                     .waits = k10},
        // The read after two failed sends gets the device's answer to an
        // earlier command: no answer to this one. The attempt costs a count
        // and the command goes out again.
        ExchangeCase{.name = "AttemptNeverSentHasNoAnswerAndIsRetried",
                     .command = kReadBattery,
                     .sendResults = {false, false},
                     .answers = {ok(0), ok(0)},
                     .sends = 3,
                     .reads = 2,
                     .waits = k10},
        // Its answer came back busy: also that answer is not this command's.
        ExchangeCase{.name = "BusyAnswerOfAnAttemptNeverSentIsRetried",
                     .command = kReadEeprom,
                     .sendResults = {false, false},
                     .answers = {ok(5), ok(0), ok(0)},
                     .sends = 3,
                     .reads = 3,
                     .waits = k10x2},
        ExchangeCase{.name = "UnverifiedCommandNeverSentFailsWithoutABox",
                     .command = kReadEeprom,
                     .sendResults = kNoSendGoesOut,
                     .answers = {ok(0), ok(0), ok(0), ok(0)},
                     .sends = 8,
                     .reads = 4,
                     .waits = {10, 10, 10, 10},
                     .log = {"Ошибка протокола 71"},
                     .result = false},
        ExchangeCase{.name = "UnverifiedCommandWhoseLastAttemptWentOut",
                     .command = contract::kErase,
                     .sendResults = {false, false, false, false, false, false, true},
                     .answers = {ok(0), ok(0), ok(0), ok(0)},
                     .sends = 7,
                     .reads = 4,
                     .waits = {10, 10, 10}},
        ExchangeCase{.name = "EchoOfAnAttemptNeverSentIsAFailedVerification",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .sendResults = {false, false},
                     .answers = {ok(0), ok(0)},
                     .sends = 3,
                     .reads = 2,
                     .waits = k10,
                     .log = pairs(1)},
        ExchangeCase{.name = "VerifiedWriteNeverSentEndsWithTheBox",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .sendResults = kNoSendGoesOut,
                     .answers = {ok(0), ok(0), ok(0), ok(0)},
                     .sends = 8,
                     .reads = 4,
                     .waits = {10, 10, 10, 10},
                     .log = pairs(4),
                     .boxes = 1,
                     .result = false},
        // The erase and EEPROM writes, which take the device time, are
        // polled past the count while busy: the erase for up to 5 s of
        // waits, a write for up to 200 ms. The command code's own answer
        // finishes them there too.
        ExchangeCase{.name = "EraseBusyJustUnderFiveSeconds",
                     .command = contract::kErase,
                     .answers = busyThen(499, ok(0)),
                     .reads = 500,
                     .waits = waits10(499)},
        ExchangeCase{.name = "EraseBusyThenItsCode",
                     .command = contract::kErase,
                     .answers = busyThen(100, ok(25)),
                     .reads = 101,
                     .waits = waits10(101)},
        ExchangeCase{.name = "EraseBusyForFiveSeconds",
                     .command = contract::kErase,
                     .answers = busyThen(500, ok(0)),
                     .reads = 500,
                     .waits = waits10(500),
                     .log = {"команда 25"},
                     .result = false},
        ExchangeCase{.name = "EepromWriteBusyJustUnder200Ms",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = busyThen(19, ok(0)),
                     .reads = 20,
                     .waits = waits10(19)},
        ExchangeCase{.name = "EepromWriteBusyFor200Ms",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = busyThen(20, ok(0)),
                     .reads = 20,
                     .waits = waits10(20),
                     .log = {"команда 63"},
                     .result = false},
        // Its resend after a failed echo is given what is left of the time.
        ExchangeCase{.name = "EepromWriteBusyAcrossAResend",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers = {ok(5), ok(5), ok(5), badEcho(), ok(5), ok(5), ok(0)},
                     .sends = 2,
                     .reads = 7,
                     .waits = waits10(5),
                     .log = pairs(1)},
        ExchangeCase{.name = "EepromWriteBusyAcrossAResendPast200Ms",
                     .command = kWrite,
                     .echo = Echo::Check,
                     .answers =
                         [] {
                           // Ten busy answers use 100 ms, then the bad echo forces the resend.
                           std::deque<Answer> a = busyThen(10, badEcho());
                           // Ten more bring the waits to 20, or 200 ms in all, after 10 + 1 + 10 =
                           // 21 reads. If the resend started the time afresh, the exchange would
                           // read on past the script, get status 0 and succeed.
                           for (int i = 0; i < 10; ++i) a.push_back(ok(5));
                           return a;
                         }(),
                     .sends = 2,
                     .reads = 21,
                     .waits = waits10(20),
                     .log = pairs(1) + std::vector<std::string>{"команда 63"},
                     .result = false},
        // Any other command keeps two busy answers.
        ExchangeCase{.name = "BlockBusyThreeTimes",
                     .command = kWriteBlock,
                     .echo = Echo::Check,
                     .answers = busyThen(3, ok(0)),
                     .reads = 3,
                     .waits = k10x3,
                     .log = {"команда 68"},
                     .result = false},
        ExchangeCase{.name = "VerifiedWriteWhoseResendWentOut",
                     .command = kWriteBlock,
                     .echo = Echo::Check,
                     .sendResults = {false, true},
                     .answers = {ok(0)},
                     .sends = 2,
                     .waits = k10}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

// Whoever reads the status after a successful exchange finds 1 as the done value, not the
// command's own 45.
TEST(Exchange, CommandCodeAnswerIsRewrittenToOne) {
  Rig rig;
  rig.channel.answers = {ok(45)};
  ASSERT_TRUE(rig.protocol.Exchange(45));
  EXPECT_EQ(Status(rig.protocol.InReport()), 1);
}

// A device that leaves byte 24 alone shows the host's presets 2, 4, 3,
// and they read as busy.
TEST(Exchange, StatusPresetsBeforeEachReadReadAsBusy) {
  Rig rig;
  // The first read is preset to 2 and fails; the second is preset to 4, which stays and counts as
  // busy. The next two start from 2 again and also stay busy, which makes three busy answers and
  // ends the exchange.
  rig.channel.answers = {
      failed(), {true, kUntouched, true}, {true, kUntouched, true}, {true, kUntouched, true}};
  EXPECT_FALSE(rig.protocol.Exchange(45));
  EXPECT_EQ(rig.channel.statusBeforeRead, (std::vector<std::uint8_t>{2, 4, 2, 2}));
  EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"команда 45"}));

  Rig three;
  // Two failures in a row bring the presets 2, 4 and 3. The 3 left by the third read is busy, so a
  // fourth read follows, preset to 2, and takes the default status 0.
  three.channel.answers = {failed(), failed(), {true, kUntouched, true}};
  EXPECT_TRUE(three.protocol.Exchange(45));  // 3 reads as busy; the next read answers 0
  EXPECT_EQ(three.channel.statusBeforeRead, (std::vector<std::uint8_t>{2, 4, 3, 2}));
}

// LastCommandSent speaks of the last attempt, not the first: two failed sends lose the first
// attempt, but the second goes out, so result and flag are both true.
TEST(Exchange, TellsWhetherItsLastAttemptGotTheCommandOut) {
  struct Row {
    std::deque<bool> sendResults;
    bool result;
    bool sent;
  };
  for (const Row& row : {Row{{}, true, true}, Row{{false, true}, true, true},
                         Row{{false, false}, true, true}, Row{kNoSendGoesOut, false, false}}) {
    Rig rig;
    rig.channel.sendResults = row.sendResults;
    EXPECT_EQ(rig.protocol.Exchange(71), row.result) << row.sendResults.size() << " scripted";
    EXPECT_EQ(rig.protocol.LastCommandSent(), row.sent) << row.sendResults.size() << " scripted";
  }
  Rig raised;
  // A good exchange first leaves the flag true, so the check after the throw proves that a raised
  // transfer doesn't keep the older value.
  ASSERT_TRUE(raised.protocol.Exchange(71));
  raised.channel.throwOnTransfer = true;
  EXPECT_THROW(raised.protocol.Exchange(71), DeviceFailure);
  EXPECT_FALSE(raised.protocol.LastCommandSent());
}

// The verification compares every one of the sixteen data bytes: a single
// wrong echoed byte anywhere in 5..20 costs a resend.
TEST(Exchange, VerificationComparesEachEchoedDataByte) {
  for (int dataByte = 0; dataByte < static_cast<int>(contract::kDataBytes); ++dataByte) {
    SCOPED_TRACE("echo byte " + std::to_string(contract::kE0 + dataByte));
    Rig rig;
    // Sixteen different values, 0x30 to 0x3F, so that comparing against the wrong position would
    // fail too. With equal bytes such a shift would go unnoticed.
    for (std::size_t i = 0; i < contract::kDataBytes; ++i)
      rig.protocol.OutReport()[contract::kD0 + i] = static_cast<std::uint8_t>(0x30 + i);
    // If the comparison skipped this byte, the first answer would pass and only one frame would be
    // sent.
    rig.channel.answers = {badEchoAt(dataByte), ok()};
    EXPECT_TRUE(rig.protocol.Exchange(contract::kWrite, Echo::Check));
    EXPECT_EQ(rig.channel.sent.size(), 2u);
    EXPECT_EQ(rig.log.lines, pairs(1));
  }
}

// A device may report a longer feature report than the protocol's buffers hold. Both directions
// must be cut to the buffer size, or the transfer would run past its end.
TEST(Exchange, ReportLengthAboveBufferIsClipped) {
  Rig rig;
  rig.channel.length = 64;
  ASSERT_TRUE(rig.protocol.Exchange(45));
  ASSERT_EQ(rig.channel.sent.size(), 1u);
  EXPECT_EQ(rig.channel.sent[0].size(), contract::kReportBytes);
  EXPECT_EQ(rig.channel.readLengths, (std::vector<std::size_t>{contract::kReportBytes}));
}

// Exchange itself doesn't catch DeviceFailure and reports nothing about it; its direct callers
// must handle it. The memory commands further down turn it into a result.
TEST(Exchange, RaisedFailurePassesThroughUntouched) {
  Rig rig;
  rig.channel.throwOnTransfer = true;
  EXPECT_THROW(rig.protocol.Exchange(45), DeviceFailure);
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_TRUE(rig.box.shown.empty());
}

// ---- memory commands ----

TEST(Commands, EepromReadSetsAddressAndCount) {
  Rig rig;
  // The address is split high byte first: 0x01FE goes out as 0x01 and 0xFE.
  ASSERT_TRUE(rig.protocol.EepromRead(0x01FE, 2));
  const auto& sent = rig.channel.sent.at(0);
  EXPECT_EQ(sent[contract::kH1], 0x0A);
  EXPECT_EQ(sent[contract::kH2], 0x01);
  EXPECT_EQ(sent[contract::kH3], 0xFE);
  EXPECT_EQ(sent[contract::kH4], 2);
  EXPECT_EQ(sent[contract::kCommandByte], 71);
}

TEST(Commands, EepromWriteByteVerifiesThenWaits) {
  Rig rig;
  ASSERT_EQ(rig.protocol.EepromWriteByte(254, 0x88), Written::Confirmed);
  const auto& sent = rig.channel.sent.at(0);
  EXPECT_EQ(sent[contract::kH1], 0x0A);
  EXPECT_EQ(sent[contract::kH3], 254);
  EXPECT_EQ(sent[contract::kH4], 1);
  EXPECT_EQ(sent[contract::kD0], 0x88);
  EXPECT_EQ(sent[contract::kCommandByte], 63);
  // Status 0 costs the exchange no wait, so this single 5 comes from the write command itself,
  // after its exchange.
  EXPECT_EQ(rig.wait.waits, (std::vector<int>{5}));
}

TEST(Commands, EepromWriteByteIsTrueAfterWriteErrorBox) {
  Rig rig;
  rig.channel.answers = {badEcho(), badEcho(), badEcho(), badEcho()};
  const Written written = rig.protocol.EepromWriteByte(254, 1);
  // Unconfirmed means the exchange ran to its end without a matching echo. The wait of 5 still
  // follows, since the device may have carried out the write.
  EXPECT_EQ(written, Written::Unconfirmed);
  EXPECT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.wait.waits, (std::vector<int>{5}));
}

// Both EEPROM writes verify their echo: four sends, four retry pairs, the
// box, and the write not confirmed.
TEST(Commands, EepromWritesVerifyTheEcho) {
  struct Row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the rig's
    // protocol as its argument.
    Written (*write)(Protocol&);
  };
  const Row rows[] = {
      {"EepromWriteByte", [](Protocol& p) { return p.EepromWriteByte(254, 1); }},
      {"ExtEepromWrite", [](Protocol& p) { return p.ExtEepromWrite(252, 2); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.channel.answers = {badEcho(), badEcho(), badEcho(), badEcho()};
    EXPECT_EQ(row.write(rig.protocol), Written::Unconfirmed);
    EXPECT_EQ(rig.channel.sent.size(), 4u);
    EXPECT_EQ(rig.log.lines, pairs(4));
    EXPECT_EQ(rig.box.shown.size(), 1u);
  }
}

TEST(Commands, HelpersTurnRaisedFailureIntoFalseWithoutWait) {
  Rig rig;
  rig.channel.throwOnTransfer = true;
  EXPECT_FALSE(rig.protocol.EepromRead(254, 1));
  // Raised is kept apart from Unconfirmed: the transfer itself threw. The wait of 5 is skipped
  // then, which the empty wait list below shows.
  EXPECT_EQ(rig.protocol.EepromWriteByte(254, 1), Written::Raised);
  EXPECT_EQ(rig.protocol.ExtEepromWrite(252, 2), Written::Raised);
  EXPECT_TRUE(rig.wait.waits.empty());
}

TEST(Commands, ExtEepromWriteUsesSerialSelectorAndCallersData) {
  Rig rig;
  // ExtEepromWrite takes only an address and a count, so the caller must put the data into the out
  // report before the call.
  D(rig.protocol.OutReport(), 0) = 0x33;
  D(rig.protocol.OutReport(), 1) = 0x11;
  ASSERT_EQ(rig.protocol.ExtEepromWrite(252, 2), Written::Confirmed);
  const auto& sent = rig.channel.sent.at(0);
  EXPECT_EQ(sent[contract::kH1], 0xA0);
  EXPECT_EQ(sent[contract::kH2], 0x00);
  EXPECT_EQ(sent[contract::kH3], 252);
  EXPECT_EQ(sent[contract::kH4], 2);
  EXPECT_EQ(sent[contract::kD0], 0x33);
  EXPECT_EQ(sent[contract::kD0 + 1], 0x11);
  EXPECT_EQ(rig.wait.waits, (std::vector<int>{5}));
}

TEST(Commands, SerialEepromSelector) {
  struct Row {
    std::uint16_t address;
    std::uint8_t selector;
  };
  // The rows follow 0xA0 plus twice the high byte of the address, cut to eight bits: 0x0300 gives
  // 0xA0 + 6 = 0xA6. The last row tells adding from OR-ing: 0xA0 + 0x1FE = 0x29E leaves 0x9E,
  // where an OR would leave 0xFE.
  for (Row row : {Row{252, 0xA0}, Row{0x0000, 0xA0}, Row{0x0100, 0xA2}, Row{0x0300, 0xA6},
                  Row{0x07FF, 0xAE}, Row{0xFFFF, 0x9E}}) {
    EXPECT_EQ(Protocol::SerialEepromSelector(row.address), row.selector) << row.address;
  }
}

// Bytes a command does not set go out as the commands before left them.
TEST(Commands, UnsetBytesAreSentStale) {
  Rig rig;
  ASSERT_TRUE(rig.protocol.EepromRead(254, 1));
  // Changes one header byte between commands; the others keep what EepromRead set. A caller whose
  // command depends on a header byte must therefore set it each time.
  H1(rig.protocol.OutReport()) = 0x82;
  rig.protocol.Exchange(contract::kWriteNumber);
  rig.protocol.Exchange(contract::kReadSerial);
  // The third frame, which holds only while each exchange sends once; the empty script sees to
  // that.
  const auto& serial = rig.channel.sent.at(2);
  EXPECT_EQ(serial[contract::kCommandByte], 9);
  EXPECT_EQ(serial[contract::kH1], 0x82);
  EXPECT_EQ(serial[contract::kH2], 0x00);
  EXPECT_EQ(serial[contract::kH3], 254);
  EXPECT_EQ(serial[contract::kH4], 1);
}

// Until a command sets them, header and data bytes therefore go out as zero, and the in report
// shows no values before the first read.
TEST(Commands, BuffersStartZeroed) {
  Rig rig;
  for (std::uint8_t b : rig.protocol.OutReport()) EXPECT_EQ(b, 0);
  for (std::uint8_t b : rig.protocol.InReport()) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace zk
