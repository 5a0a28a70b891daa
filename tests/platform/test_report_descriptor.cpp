// Report lengths as Windows' HIDP_CAPS gives them, from descriptor bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/hid_report_descriptor.h"
#include "report_descriptors.h"

namespace zk {
namespace {

using namespace descriptors;

// Feeds descriptor bytes to parseReportDescriptor and compares the three report lengths and the
// numbered flag with a fixed row. The rows go through one parameterised test, while descriptors
// that must be refused are looped over in a test of their own.
struct DescriptorCase {
  const char* name;
  Bytes descriptor;
  HidReportLengths expected;
};
// gtest finds this by the argument's namespace and prints the row's name in place of its raw
// bytes.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class ReportLengthsTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportLengthsTest, CountsTheReportIdByte) {
  const DescriptorCase& c = GetParam();
  const auto lengths = parseReportDescriptor(c.descriptor);
  // Stops here on a refusal, since the lines below dereference the optional.
  ASSERT_TRUE(lengths.has_value());
  EXPECT_EQ(lengths->input, c.expected.input);
  EXPECT_EQ(lengths->output, c.expected.output);
  EXPECT_EQ(lengths->feature, c.expected.feature);
  EXPECT_EQ(lengths->numbered, c.expected.numbered);
}

// A length is the longest report's data plus one ID byte, counted also where numbered is false: 24
// feature bytes give 25. A kind without reports stays 0, and an empty descriptor is accepted with
// all three at 0.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportLengthsTest,
    ::testing::Values(
        DescriptorCase{"BootMouse", kBootMouse, {4, 0, 0, false}},
        DescriptorCase{"BootKeyboard", kBootKeyboard, {9, 2, 0, false}},
        DescriptorCase{"VendorFeature24", kVendorFeature24, {0, 0, 25, false}},
        DescriptorCase{"WideAndLongItems", kVendorFeature24WideItems, {0, 0, 25, false}},
        DescriptorCase{"ReportIds", kKeyboardWithConsumerKeys, {9, 0, 0, true}},
        DescriptorCase{"LongestFeatureOfSeveral", kTouchpad, {8, 0, 257, true}},
        DescriptorCase{"PushPop", kPushPop, {0, 0, 7, false}},
        DescriptorCase{"PushPopAroundReportId", kPushPopAroundReportId, {0, 0, 13, true}},
        DescriptorCase{"FieldsNotFillingWholeBytes", kPartialBytes, {2, 2, 3, false}},
        DescriptorCase{"SeveralTopLevelCollections", kTwoTopLevelCollections, {9, 3, 25, true}},
        DescriptorCase{"Empty", {}, {0, 0, 0, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDescriptorTest, MalformedDescriptorsAreRefused) {
  for (const auto& [name, descriptor] : kMalformed) {
    EXPECT_FALSE(parseReportDescriptor(descriptor).has_value()) << name;
  }
}

}  // namespace
}  // namespace zk
