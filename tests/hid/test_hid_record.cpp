// The session recorder over the simulated bus, the record's text form and
// the reader's refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hid/hid_controller.h"
#include "hid/hid_recorder.h"
#include "hot_plug_scans.h"
#include "notification_log.h"
#include "platform/sim_bus/manual_dispatcher.h"
#include "platform/sim_bus/sim_bus.h"
#include "protocol/device_map.h"

namespace zk {
namespace {

using record::Kind;

// Binary mode hands back the bytes as they were written, so sizes and contents can be compared
// exactly. A file that cannot be opened gives an empty string, not an error.
std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Owns the path of one test's record. Declare it ahead of the Session that writes there: locals
// are destroyed in reverse order, so the recorder is gone before the file is removed.
struct TempFile {
  TempFile() {
    char name[] = "/tmp/zk-record-XXXXXX";
    // mkstemp replaces the six X's in place, so the name must be a writable array. It also creates
    // the file, but only the path is wanted, as the recorder is given a name and not a descriptor.
    const int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

record::Header header(bool keepSerial = false) {
  return {.program = "zk19-test",
          .version = "1.2.3",
          .imageSha256 = std::string(64, 'a'),
          .system = "linux",
          .backend = "sim",
          .serialKept = keepSerial};
}

// A session as the program has it: the device arrives with a mouse, the
// device is checked out, read for its serial number, sends an input
// report and goes.
struct Session {
  // Builds the chain from the bus upwards: the recorder, the wrapper it puts around the bus, then
  // the controller on that wrapper. The clock and mask are parameters so that a test can step time
  // by hand or mask other bytes.
  explicit Session(const std::string& path, bool keepSerial, record::Recorder::Clock clock = {},
                   const AnswerMask& mask = kSerialAnswerMask) {
    std::string error;
    recorder = record::Recorder::create(path, header(keepSerial), mask, error, std::move(clock));
    EXPECT_TRUE(recorder) << error;
    // The controller sees only the wrapper, so its scans, opens and transfers pass the recorder,
    // while the test plugs and unplugs on the bare bus.
    backend = recorder->wrap(bus);
    controller = std::make_unique<HidController>(*backend, events, ui);
    hotPlug.emplace(bus, *controller);
  }

  // Searches by path because the mouse is in the list too. It returns a reference, so a missing
  // device has to throw. It still finds the device after the unplug at the end of run(), since a
  // checked-out device stays listed.
  HidController::Device& device() {
    for (std::size_t i = 0; i < controller->deviceCount(); ++i) {
      if (controller->device(i).info().path == bus.path(sim::SimBus::kDevice))
        return controller->device(i);
    }
    throw std::logic_error("no device");
  }

  // Produces exactly eight events, in an order the tests below index by position: 4 is the set, 5
  // the get, 6 the input report. Adding or moving a step here shifts those indexes.
  void run() {
    bus.plug(sim::SimBus::kMouse);
    bus.plug(sim::SimBus::kDevice);
    ui.drain();
    // Checking out is needed twice over: only a checked-out device has a reader for the input
    // report below, and only such a device stays in the list for the last device() call.
    ASSERT_TRUE(controller->CheckOut(device()));
    std::array<std::uint8_t, 25> out{};
    // Byte 24 carries the command, the position and value the serial mask looks for, so the answer
    // read next is the one to be masked.
    out[24] = 9;  // the serial number
    ASSERT_TRUE(device().SetFeature(out));
    std::array<std::uint8_t, 25> in{};
    ASSERT_TRUE(device().GetFeature(in));
    ASSERT_EQ(bus.sendInput(sim::SimBus::kDevice, {0, 7, 8}), 1);
    // The report is handed over by a reader that runs beside the loop. Draining without this wait
    // could find an empty queue, and the input event would be missing or come after the removal.
    ASSERT_TRUE(ui.waitForPending(1, std::chrono::seconds(5)));
    ui.drain();
    bus.unplug(sim::SimBus::kDevice);
    ui.drain();
    EXPECT_FALSE(device().SetFeature(out));  // unplugged: never reaches the back end
  }

  // Members are destroyed from the last to the first, so each is declared after what it uses: the
  // controller after the backend, the events and the dispatcher, and the backend after the
  // recorder and the bus it wraps.
  sim::SimBus bus;
  sim::ManualDispatcher ui;
  test::NotificationLog events;
  std::unique_ptr<record::Recorder> recorder;
  std::unique_ptr<HidBackend> backend;
  std::unique_ptr<HidController> controller;
  std::optional<test::HotPlugScans<sim::SimBus>> hotPlug;  // unbound first
};

// Entry i is line i + 1 of the text. A final line break adds no empty entry, and a last line
// without one is still returned.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(HidRecord, ASessionIsRecordedLineByLineAndReadsBack) {
  TempFile file;
  {
    // The inner scope ends the session before the file is read, because lines can wait in the
    // recorder for up to a second.
    Session session(file.path, false);
    session.run();
  }
  const std::string text = fileText(file.path);
  const auto all = lines(text);
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(all[0], "# zk19 HID record 1");
  EXPECT_EQ(all[1], "program zk19-test 1.2.3");
  EXPECT_EQ(all[2], "image-sha256 " + std::string(64, 'a'));
  EXPECT_EQ(all[5], "device vid=ff4d pid=f522");
  EXPECT_EQ(all[6], "serial masked");

  std::string error;
  const auto parsed = record::parseRecord(text, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->header.program, "zk19-test");
  // Indexed by the numeric value of Kind, so the names must stay in the enumeration's order.
  constexpr const char* kNames[] = {"arrive", "open", "remove", "set", "get", "input"};
  std::vector<std::string> kinds;
  for (const record::Event& event : parsed->events)
    kinds.push_back(std::to_string(event.device) + " " + kNames[static_cast<int>(event.kind)]);
  // The device and the mouse arrive and are opened in port order; the
  // device's transfers, its input report, its removal.
  const std::vector<std::string> expected = {"1 arrive", "2 arrive", "1 open",  "2 open",
                                             "1 set",    "1 get",    "1 input", "1 remove"};
  EXPECT_EQ(kinds, expected) << text;
  // Stops the test here if events are missing, as the fixed indexes below would run past the end.
  ASSERT_EQ(kinds.size(), expected.size());

  const record::Event& arrive = parsed->events[0];
  EXPECT_EQ(arrive.path, "sim/zk19");
  EXPECT_EQ(arrive.vendorId, 0xFF4D);
  EXPECT_EQ(arrive.productId, 0xF522);
  EXPECT_EQ(parsed->events[2].featureLength, 25);
  // The command report is recorded as sent, byte 24 included; masking concerns answers only.
  const record::Event& set = parsed->events[4];
  EXPECT_EQ(set.bytes.size(), 25u);
  EXPECT_EQ(set.bytes[24], 9);
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(parsed->events[6].bytes, (std::vector<std::uint8_t>{0, 7, 8}));
  // Every line reads back to itself.
  for (const record::Event& event : parsed->events)
    EXPECT_EQ(all[event.line - 1], record::formatEvent(event));
}

TEST(HidRecord, TheSerialNumberIsMaskedUnlessKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "masked");
    TempFile file;
    std::array<std::uint8_t, 12> serial{};
    {
      Session session(file.path, keep);
      // Copied while the session lives, straight from the simulated device, so the comparison does
      // not depend on anything the recorder wrote.
      serial = session.bus.device().serial;
      session.run();
    }
    std::string error;
    const auto parsed = record::parseRecord(fileText(file.path), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->header.serialKept, keep);
    const record::Event& answer = parsed->events[5];
    ASSERT_EQ(answer.kind, Kind::Get);
    // The serial number begins at byte 1 of the answer, so its twelve bytes fill positions 1 to
    // 12.
    for (std::size_t i = 0; i < serial.size(); ++i) {
      EXPECT_EQ(answer.bytes[1 + i], keep ? serial[i] : record::kMaskedSerialByte) << i;
    }
    // Searches the whole file and not just the answer, so the number turning up in another line
    // would fail the test as well.
    EXPECT_EQ(fileText(file.path).find(record::hex(serial)) != std::string::npos, keep);
  }
}

// The recorder knows no command of the device: it masks the answer its
// builder names, by position, and nothing else.
TEST(HidRecord, TheRecorderMasksTheAnswerItsBuilderNames) {
  // Records a fresh session for each mask and returns the bytes of its get event. A lambda that
  // returns a value cannot use ASSERT, so a record that does not parse gives an empty vector,
  // which the callers' size checks catch.
  const auto serialAnswer = [](bool keep, const AnswerMask& mask) {
    TempFile file;
    {
      Session session(file.path, keep, {}, mask);
      session.run();
    }
    std::string error;
    const auto parsed = record::parseRecord(fileText(file.path), error);
    EXPECT_TRUE(parsed) << error;
    EXPECT_EQ(parsed ? parsed->events.at(5).kind : Kind::Arrive, Kind::Get);
    return parsed ? parsed->events.at(5).bytes : std::vector<std::uint8_t>{};
  };
  // The reference answer: with the serial kept, nothing is masked even though a mask is given. The
  // cases compare against it byte by byte, which works because the simulated device answers alike
  // in each session.
  const std::vector<std::uint8_t> asGiven = serialAnswer(true, kSerialAnswerMask);
  ASSERT_EQ(asGiven.size(), 25u);
  struct Case {
    const char* what;
    AnswerMask mask;
    std::vector<std::size_t> masked;
  };
  // Command 45 is not sent in run(), so its mask changes nothing. The last case looks at byte 0 of
  // the report, which is 0 and so matches; its nine bytes from 23 would end at 31, but the answer
  // has 25 bytes, leaving 23 and 24.
  const std::vector<Case> cases = {
      {"the device's", kSerialAnswerMask, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"two bytes of it", {.commandByte = 24, .command = 9, .first = 3, .count = 2}, {3, 4}},
      {"another command's", {.commandByte = 24, .command = 45, .first = 1, .count = 12}, {}},
      {"told by another byte, past the answer's end",
       {.commandByte = 0, .command = 0, .first = 23, .count = 9},
       {23, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> answer = serialAnswer(false, c.mask);
    ASSERT_EQ(answer.size(), asGiven.size());
    // Checks the bytes outside the mask too, so a mask reaching one byte too far is noticed.
    for (std::size_t i = 0; i < answer.size(); ++i) {
      const bool masked = std::find(c.masked.begin(), c.masked.end(), i) != c.masked.end();
      EXPECT_EQ(answer[i], masked ? record::kMaskedSerialByte : asGiven[i]) << i;
    }
  }
}

// Which answers are masked in a stream of events: only one that worked, on
// the device whose last report named the command.
TEST(HidRecord, TheMaskTakesTheAnswersAfterTheCommandOnItsDevice) {
  // The command is the third byte of a report, and bytes 1 and 2 of the answer are hidden: an
  // answer of four sevens becomes 7 X X 7.
  const AnswerMask mask = {.commandByte = 2, .command = 9, .first = 1, .count = 2};
  const auto event = [](Kind kind, int device, std::vector<std::uint8_t> bytes, bool ok = true) {
    record::Event made;
    made.kind = kind;
    made.device = device;
    made.bytes = std::move(bytes);
    made.ok = ok;
    return made;
  };
  const auto set = [&](int device, std::uint8_t command) {
    return event(Kind::Set, device, {0, 0, command});
  };
  // Filled with sevens so that a masked byte stands out. The size can be set below the mask's end:
  // with two bytes only byte 1 is left to hide.
  const auto get = [&](int device, bool ok = true, std::size_t size = 4) {
    return event(Kind::Get, device, std::vector<std::uint8_t>(size, 7), ok);
  };
  struct Case {
    const char* what;
    std::vector<record::Event> events;  // the last is the answer looked at
    std::vector<std::uint8_t> bytes;
  };
  // The command is remembered per device and holds for repeated reads until that device gets
  // another one. In the short report the 9 is at index 1, where no command is looked for, so it
  // must not count as one.
  const std::vector<Case> cases = {
      {"after the command", {set(1, 9), get(1)}, {7, 'X', 'X', 7}},
      {"a second read after it", {set(1, 9), get(1), get(1)}, {7, 'X', 'X', 7}},
      {"a read that failed", {set(1, 9), get(1, false)}, {7, 7, 7, 7}},
      {"another device's", {set(1, 9), get(2)}, {7, 7, 7, 7}},
      {"after another command", {set(1, 9), set(1, 45), get(1)}, {7, 7, 7, 7}},
      {"another device's command between", {set(1, 9), set(2, 45), get(1)}, {7, 'X', 'X', 7}},
      {"a report too short to name one",
       {set(1, 45), event(Kind::Set, 1, {0, 9}), get(1)},
       {7, 7, 7, 7}},
      {"an answer shorter than the mask", {set(1, 9), get(1, true, 2)}, {7, 'X'}},
      {"no command yet", {get(1)}, {7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new masker for each case, since it remembers earlier commands. The events are copied
    // because pass() changes their bytes in place.
    record::AnswerMasker masker(mask);
    std::vector<record::Event> events = c.events;
    for (record::Event& event : events) masker.pass(event);
    EXPECT_EQ(events.back().bytes, c.bytes);
  }
}

TEST(HidRecord, LinesReachTheFileOnceASecondHasPassedOrTheTimerAsks) {
  TempFile file;
  std::int64_t now = 0;
  // The clock reads now by reference, so assigning to it moves the recorder's time, in
  // microseconds. The header is written at 0, which starts the first second.
  Session session(file.path, false, [&] { return now; });
  const std::size_t headerSize = fileText(file.path).size();
  ASSERT_GT(headerSize, 0u);  // the header is there from the start
  session.bus.plug(sim::SimBus::kDevice);
  now = 400'000;
  session.ui.drain();  // arrival and open, within the second
  EXPECT_EQ(fileText(file.path).size(), headerSize);
  // One microsecond short of the second, so the line must still be held back; at exactly 1,000,000
  // the next event writes out what has gathered.
  now = 999'999;
  session.recorder->input(1, std::vector<std::uint8_t>{1});
  EXPECT_EQ(fileText(file.path).size(), headerSize);
  now = 1'000'000;  // a second since the header's flush: on the event path
  session.recorder->input(1, std::vector<std::uint8_t>{2});
  const std::string flushed = fileText(file.path);
  EXPECT_NE(flushed.find("input dev=1 len=1 data=02"), std::string::npos) << flushed;
  // Only 200,000 since the last flush: the second is counted from that flush, not from the start,
  // so this line waits until flush() is called.
  now = 1'200'000;
  session.recorder->input(1, std::vector<std::uint8_t>{3});
  EXPECT_EQ(fileText(file.path), flushed);
  session.recorder->flush();  // the owner's timer
  EXPECT_NE(fileText(file.path).find("data=03"), std::string::npos);
}

TEST(HidRecord, AFileThatCannotBeWrittenIsRefusedWithItsName) {
  std::string error;
  // The folder does not exist, so opening fails with the system's own message, which must reach
  // the caller along with the path.
  EXPECT_FALSE(
      record::Recorder::create("/nonexistent-folder/x.rec", header(), kSerialAnswerMask, error));
  EXPECT_NE(error.find("/nonexistent-folder/x.rec"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(HidRecord, TheReaderRefusesWhatIsNoWholeRecordNamingTheLine) {
  const std::string head = record::formatHeader(header());  // 8 lines
  const std::string set =
      "1 10 arrive dev=1 vid=ff4d pid=f522 path=x\n"
      "2 20 open dev=1 feature=25 input=-1 output=-1 descriptor=-\n"
      "3 30 set dev=1 len=2 data=0009 result=ok us=5\n";
  struct Case {
    const char* what;
    std::string text;
    const char* says;
  };
  // The two length limits are told apart by size. 5000 bytes need 10,000 hex digits, beyond the
  // 9216 a line may have; 4097 bytes need 8194, which fits in a line, so there the len= check has
  // to refuse it.
  const std::vector<Case> cases = {
      {"cut mid-line", head + set + "4 40 get dev=1 len=2 da", "line 12: cut off"},
      {"wrong length", head + set + "4 40 get dev=1 len=25 data=0009 result=ok us=5\n",
       "line 12: data= holds 2 bytes, len= says 25"},
      {"unknown field", head + set + "4 40 get dev=1 len=2 data=0009 result=ok us=5 colour=red\n",
       "line 12: unknown field 'colour'"},
      {"unknown event", head + set + "4 40 reset dev=1\n", "line 12: unknown event 'reset'"},
      {"unknown header field", "# zk19 HID record 1\nprogram a 1\nmood fine\n",
       "line 3: unknown header field 'mood'"},
      {"an event left out", head + set + "5 40 remove dev=1\n",
       "line 12: event 5 where event 4 belongs"},
      {"time goes back", head + set + "4 29 remove dev=1\n", "line 12: time goes back"},
      {"not a record", "hello\n",
       "not a zk19 HID record (the first line must be \"# zk19 HID record 1\")"},
      {"not a record, no line break", std::string(100000, 'x'), "not a zk19 HID record"},
      {"empty", "", "empty: not a zk19 HID record"},
      {"a line longer than a record's can be",
       head + "1 10 input dev=1 len=5000 data=" + std::string(10000, '0') + "\n",
       "line 9: longer than the 9216 bytes a line of a record can have"},
      {"a long line without its end",
       head + "1 10 input dev=1 len=5000 data=" + std::string(10000, '0'),
       "line 9: longer than the 9216 bytes"},
      {"a report longer than HID's",
       head + "1 10 input dev=1 len=4097 data=" + std::string(8194, '0') + "\n",
       "line 9: len=4097 is no length (at most 4096)"},
      {"no header", "# zk19 HID record 1\n1 0 remove dev=1\n", "line 2: the header has no program"},
      {"bad hex", head + "1 10 input dev=1 len=1 data=zz\n", "line 9: data= is no hex"},
      {"bad result", head + set + "4 40 get dev=1 len=2 data=0009 result=maybe us=5\n",
       "line 12: result=maybe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(record::parseRecord(c.text, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  // The control: the same head and events without an added line are accepted, so the refusals
  // above come from what each case appends.
  EXPECT_TRUE(record::parseRecord(head + set, error)) << error;
}

// Each way an event's line can be wrong, told in the words the reader
// gives, with the order of its checks: the fields a kind cannot do without
// before any value is read, then the values in the order of the line's
// kind.
TEST(HidRecord, TheReaderSaysWhatIsWrongWithAnEvent) {
  const std::string lengths = " feature=25 input=-1 output=-1";
  // Two hex digits a byte make 4097 bytes, one above the limit, while the line stays under 9216
  // characters, so the descriptor's own check answers.
  const std::string bigDescriptor = std::string(2 * 4097, 'a');
  struct Case {
    std::string line;
    std::string says;
  };
  // Many lines hold several faults on purpose, to pin which is told first. The set and get lines
  // near the end start with len, data, result and us all wrong, then mend them from the left, so
  // the message moves on by one check each time. Reordering the reader's checks breaks these
  // cases.
  const std::vector<Case> cases = {
      {"1 0 arrive", "an event needs a number, a time, a kind and dev="},
      {"1x 0 remove dev=1", "'1x' is no event number"},
      {"1 -5 remove dev=1", "'-5' is no time in microseconds"},
      {"1 0 leave dev=1", "unknown event 'leave'"},
      {"1 0 remove dev=1 loose", "'loose' is no field (key=value)"},
      {"1 0 remove =1 dev=1", "'=1' is no field (key=value)"},
      {"1 0 remove dev=1 dev=2", "field 'dev' twice"},
      {"1 0 remove dev=1 len=2", "unknown field 'len' in a remove event"},
      {"1 0 input dev=1 len=1 data=01 result=ok", "unknown field 'result' in a input event"},
      {"1 0 open result=fail", "a open event without dev="},
      {"1 0 arrive dev=0 vid=zz pid=1", "a arrive event without path="},
      {"1 0 set dev=1 len=1 data=01 result=ok", "a set event without us="},
      {"1 0 remove dev=0", "dev=0 is no attachment number"},
      {"1 0 open dev=x" + lengths, "dev=x is no attachment number"},
      {"1 0 arrive dev=1 vid=10000 pid=zz path=%", "vid= is no 16-bit hex number"},
      {"1 0 arrive dev=1 vid=ff4d pid=zz path=%", "pid= is no 16-bit hex number"},
      {"1 0 arrive dev=1 vid=ff4d pid=f522 path=a%2", "path= is badly escaped"},
      {"1 0 open dev=1 result=fail:%zz", "result=fail:%zz is badly escaped"},
      {"1 0 open dev=1 result=maybe feature=1", "result=maybe is neither ok nor fail"},
      {"1 0 open dev=1 result=ok", "an open that worked gives its lengths, not result="},
      {"1 0 open dev=1 result=fail feature=25", "a failed open gives nothing but result="},
      {"1 0 open dev=1 input=1", "an open event without feature="},
      {"1 0 open dev=1 feature=-2 input=x", "feature=-2 is no length"},
      {"1 0 open dev=1 feature=25 input=x", "input=x is no length"},
      {"1 0 open dev=1 feature=25 input=-1 output=", "output= is no length"},
      {"1 0 open dev=1" + lengths, "an open event without descriptor="},
      {"1 0 open dev=1" + lengths + " descriptor=0g", "descriptor= is no hex"},
      {"1 0 open dev=1" + lengths + " descriptor=" + bigDescriptor,
       "descriptor= holds more than 4096 bytes"},
      {"1 0 set dev=1 len=x data=zz result=maybe us=-1", "len=x is no length (at most 4096)"},
      {"1 0 get dev=1 len=1 data=0 result=maybe us=-1", "data= is no hex"},
      {"1 0 set dev=1 len=2 data=00 result=maybe us=-1", "data= holds 1 bytes, len= says 2"},
      {"1 0 get dev=1 len=1 data=00 result=maybe us=-1", "result=maybe is neither ok nor fail"},
      {"1 0 set dev=1 len=1 data=00 result=ok us=-1", "us=-1 is no duration"},
      {"1 0 input dev=1 len=0 data=", "an input report of no bytes"},
  };
  const std::string head = record::formatHeader(header());  // 8 lines
  for (const Case& c : cases) {
    // Cut to 80 characters, as the line with the large descriptor is over 8000 long.
    SCOPED_TRACE(c.line.substr(0, 80));
    std::string error;
    EXPECT_FALSE(record::parseRecord(head + c.line + "\n", error));
    // Compares the whole message, so a change of wording in the reader has to be made here too.
    EXPECT_EQ(error, "line 9: " + c.says);
  }
  // What each kind takes, in the least of its forms.
  std::string error;
  // Also shows what is allowed at the edges: an empty path, a failed open with no reason, a report
  // of no bytes in a set, and equal times, since time may stand still but not go back.
  EXPECT_TRUE(record::parseRecord(head + "1 0 arrive dev=1 vid=1 pid=2 path=\n" +
                                      "2 0 open dev=1 result=fail\n" + "3 0 open dev=1" + lengths +
                                      " descriptor=-\n" +
                                      "4 0 set dev=1 len=0 data= result=fail us=0\n" +
                                      "5 0 get dev=1 len=1 data=00 result=ok us=0\n" +
                                      "6 0 input dev=1 len=1 data=00\n" + "7 0 remove dev=1\n",
                                  error))
      << error;
}

// A file is read only when it is a regular one within the bound: a FIFO
// would block, a device never end, a folder is no record; each refused in
// one line naming the file and why.
TEST(HidRecord, TheReaderRefusesWhatIsNoRecordFileBeforeReadingIt) {
  // The process number in the name keeps test runs going on at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zk-record-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string big = (folder / "big.rec").string();
  {
    // The scope closes the file before it is resized. It begins with a valid first line, so its
    // size is what gets it refused.
    std::ofstream file(big, std::ios::binary);
    file << record::kFirstLine << "\n";
  }
  std::filesystem::resize_file(big, record::kMaxRecordBytes + 1);  // sparse: costs no disk
  struct Case {
    std::string path;
    std::string says;
  };
  std::vector<Case> cases = {
      {"", "the name is empty"},
      {folder.string(), folder.string() + ": a folder, not a record"},
      {big, big + ": 16777217 bytes, more than the 16777216 a record may have"},
      {(folder / "none").string(), (folder / "none").string() + ": No such file or directory"},
  };
#ifndef _WIN32  // Windows has neither FIFOs in the file system nor /dev/zero
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, fifo + ": a FIFO, not a regular file"});
  cases.push_back({"/dev/zero", "/dev/zero: a device, not a regular file"});
#endif
  // The checks inside are EXPECTs, so a failing case does not keep the loop from reaching the
  // removal of the folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(record::readRecord(c.path, error));
    EXPECT_EQ(error, c.says);
  }
  std::filesystem::remove_all(folder);
}

TEST(HidRecord, FailuresKeepTheSystemsWordEscaped) {
  record::Event event;
  event.number = 7;
  event.timeUs = 12;
  event.kind = Kind::Get;
  event.device = 2;
  event.bytes = {0, 1};
  event.ok = false;
  // Holds the three characters that would upset a line: the space separates fields, the equals
  // sign splits key from value, and the percent sign starts an escape. They become %20, %3D and
  // %25.
  event.error = "Broken pipe=32%";
  event.durationUs = 3;
  const std::string line = record::formatEvent(event);
  EXPECT_EQ(line, "7 12 get dev=2 len=2 data=0001 result=fail:Broken%20pipe%3D32%25 us=3");
  std::string error;
  // Event numbers must run from 1 without a gap, so the formatted line cannot stand alone: two
  // events go before it, and its leading 7 is cut at the first space and replaced by 3. Its time,
  // 12, already follows 0 and 1.
  const auto parsed = record::parseRecord(
      record::formatHeader(header()) + "1 0 arrive dev=2 vid=0001 pid=0002 path=a%20b\n" +
          "2 1 open dev=2 result=fail:denied\n" + line.substr(line.find(' ')).insert(0, "3") + "\n",
      error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->events[0].path, "a b");
  EXPECT_FALSE(parsed->events[1].ok);
  EXPECT_EQ(parsed->events[1].error, "denied");
  EXPECT_EQ(parsed->events[2].error, "Broken pipe=32%");
}

}  // namespace
}  // namespace zk
