// The hidapi device of the Linux and Windows back ends over a stand-in of
// the hidapi library: what each answer of a transfer means to the program.
// hidapi answers -1 for a failed transfer, else the number of bytes moved.
#include <hidapi.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/hidapi_device.h"

namespace {

// What the stand-in library answers and what it was handed.
struct Library {
  int sendAnswer = 0;
  int getAnswer = 0;
  std::vector<unsigned char> sent;
  std::size_t getLength = 0;
  int closes = 0;
} library;

}  // namespace

// The library's functions the device calls, in place of libhidapi.
extern "C" {
int HID_API_EXPORT HID_API_CALL hid_init(void) { return 0; }
int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device*, const unsigned char* data,
                                                        size_t length) {
  library.sent.assign(data, data + length);
  return library.sendAnswer;
}
int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device*, unsigned char* data,
                                                       size_t length) {
  library.getLength = length;
  if (library.getAnswer > 0) data[1] = 0x42;
  return library.getAnswer;
}
void HID_API_EXPORT HID_API_CALL hid_close(hid_device*) { ++library.closes; }
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device*) { return L"Success"; }
}

namespace zk::test {
namespace {

struct NoInput {
  int read(std::uint8_t*, std::size_t) { return 0; }
  void cancel() {}
};

TEST(HidapiDevice, ATransferSucceedsOnlyWhenHidapiMovedBytes) {
  struct Row {
    int answer;
    bool sendOk;
    bool getOk;
  };
  const Row rows[] = {
      {-1, false, false},  // failed
      {0, true, false},    // a send of nothing went out; a read of nothing got no report
      {25, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    library = {};
    library.sendAnswer = row.answer;
    library.getAnswer = row.answer;
    {
      hidapi::Device<NoInput> device(nullptr, 25, TransferBounds{});
      EXPECT_EQ(device.FeatureReportByteLength(), 25);

      std::array<std::uint8_t, 25> out{};
      out[24] = 45;
      EXPECT_EQ(device.SetFeature(out), row.sendOk);
      EXPECT_EQ(library.sent, std::vector<unsigned char>(out.begin(), out.end()));

      std::array<std::uint8_t, 25> in{};
      EXPECT_EQ(device.GetFeature(in), row.getOk);
      EXPECT_EQ(library.getLength, in.size());
    }
    EXPECT_EQ(library.closes, 1);
  }
}

// hidapi's texts reach the log and a record's result field: one line of
// printable ASCII, whatever hidapi put in.
TEST(HidapiDevice, ErrorTextsBecomePrintableAscii) {
  EXPECT_EQ(hidapi::errorText(nullptr), "");
  EXPECT_EQ(hidapi::errorText(L"Success"), "Success");
  EXPECT_EQ(hidapi::errorText(L"caf\u00e9 \u0434"), "caf? ?");
  EXPECT_EQ(hidapi::errorText(L"two\nlines\tand\x7f"), "two?lines?and?");
}

}  // namespace
}  // namespace zk::test
